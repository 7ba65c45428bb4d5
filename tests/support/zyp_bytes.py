"""Byte layouts shared by the fixture generators (tests/e2e/make_cases.py,
tests/fixtures/damaged/make_damaged.py, fuzz/make_seeds.py).

Everything is little-endian. A packed model file is the 118-byte header
(signature, method, counts, widths, minDiff, 80 bytes of header text), the
vertex section, the link bitmap and the facet records, whose bit fields are
stored least significant bit first. A binary STL file is an 80-byte header,
a 32-bit count and 50-byte records (normal, three corners, 16-bit attribute).

A generator imports this module through its path relative to its own file:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ..., 'support'))
"""
import struct

SIGNATURE = b'QUARVEL\0'
PACK_HEADER_SIZE = 118


def le16(v):
    return struct.pack('<H', v & 0xFFFF)


def le32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def le_float(x):
    """The four bytes of x as a single-precision float."""
    return struct.pack('<f', x)


def float_bits(x):
    """The bit pattern of x rounded to single precision."""
    return struct.unpack('<I', le_float(x))[0]


def float32(x):
    """x rounded to single precision."""
    return struct.unpack('<f', le_float(x))[0]


# ---------------------------------------------------------------- packed files

def pack_header(n_facets, n_vertices, width, min_diff, text=b'', method=2, signature=SIGNATURE):
    """The header; text is cut to 80 bytes and zero-filled."""
    assert len(signature) == 8
    out = signature + le32(method) + le32(n_facets) + le32(n_vertices)
    out += b''.join(le16(w) for w in width)
    out += b''.join(le32(m) for m in min_diff)
    out += text[:80].ljust(80, b'\0')
    assert len(out) == PACK_HEADER_SIZE
    return out


def vertex_section(points):
    """x as the wrap-around difference of its bit pattern from the previous x
    (the first against 0), then y and z as they are."""
    out = b''
    previous = 0
    for x, y, z in points:
        bits = float_bits(x)
        out += le32(bits - previous) + le_float(y) + le_float(z)
        previous = bits
    return out


def link_bitmap(linked, n):
    """Bit i % 8 of byte i // 8 set for every linked facet i of n."""
    out = bytearray((n + 7) // 8)
    for i in linked:
        out[i // 8] |= 1 << (i % 8)
    return bytes(out)


def bit_fields(*fields):
    """One facet record: (value, bits) fields, LSB first, padded to a byte."""
    acc = 0
    used = 0
    for value, n in fields:
        acc |= (value & ((1 << n) - 1)) << used
        used += n
    return acc.to_bytes((used + 7) // 8, 'little')


# ---------------------------------------------------------------- binary STL

def stl_record(normal, corners, attribute=0):
    out = b''.join(le_float(v) for v in normal)
    for c in corners:
        out += b''.join(le_float(v) for v in c)
    return out + le16(attribute)


def binary_stl(records, header=b'', count=None):
    """records: 50-byte records; count: the announced count, by default theirs."""
    if count is None:
        count = len(records)
    return header[:80].ljust(80, b'\0') + le32(count) + b''.join(records)
