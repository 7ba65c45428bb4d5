#!/usr/bin/env python3
"""Writes the end-to-end case folders of tests/e2e.

Every fixture and every expected file is built here from the file layouts,
field by field: binary STL records, the packed header, the vertex section,
the link bitmap and the bit-packed facet records, and the recomputed facet
normals of an unpacked STL. The console texts are written out by hand below,
case by case. Nothing here runs the program.

    python3 tests/e2e/make_cases.py

CI does not run this script; the case folders it writes are committed. It
rewrites only the folders it names.
"""

import math
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'support'))
import zyp_bytes  # noqa: E402
from zyp_bytes import bit_fields, float32, link_bitmap, pack_header, stl_record, vertex_section  # noqa: E402

BANNER = "Zyntrax vers.0.35 May 16 1999\nZyntrax project, see README.md\n"
USAGE = "\nUsage:  ZYNTRAX.EXE file.stl [file.zyp]\nor\tZYNTRAX.EXE file.zyp [file.stl]"
WARP = "Warp Freeware\n"


# ---------------------------------------------------------------------------
# Numbers

def bit_length(v):
    """Binary digits of v >= 0, with 1 for 0."""
    n = 1
    v >>= 1
    while v:
        n += 1
        v >>= 1
    return n


# ---------------------------------------------------------------------------
# Binary STL

def binary_stl(header, facets, attribute=0):
    """facets: (normal, (p0, p1, p2)) pairs."""
    assert len(header) <= 80
    return zyp_bytes.binary_stl([stl_record(normal, corners, attribute) for normal, corners in facets], header)


# ---------------------------------------------------------------------------
# Welding: the distinct corners in ascending (x, y, z) order, and each facet's
# corners as indices into them.

def weld(facets):
    corners = [tuple(float32(c) for c in p) for _, ps in facets for p in ps]
    table = sorted(set(corners))
    index = {p: i for i, p in enumerate(table)}
    faces = [tuple(index[tuple(float32(c) for c in p)] for p in ps) for _, ps in facets]
    return table, faces


def weld_lines(n_facets, n_vertices):
    return ("\nFacets %i, STL memory %i" % (n_facets, 50 * n_facets) +
            "\nVertices %i, Indexes %i; memory %i+%i = %i" %
            (n_vertices, n_facets, 12 * n_vertices, 24 * n_facets, 12 * n_vertices + 24 * n_facets))


# ---------------------------------------------------------------------------
# Facet normal from the corners, as a reader recomputes it.

def facet_normal(p0, p1, p2):
    e1 = [p1[i] - p0[i] for i in range(3)]
    e2 = [p2[i] - p1[i] for i in range(3)]
    e3 = [p2[i] - p0[i] for i in range(3)]
    for e in (e1, e2, e3):
        if abs(e[0]) + abs(e[1]) + abs(e[2]) == 0:
            return (0.0, 0.0, 0.0)
    n = [e1[1] * e2[2] - e1[2] * e2[1],
         e1[2] * e2[0] - e1[0] * e2[2],
         e1[0] * e2[1] - e1[1] * e2[0]]
    length = math.sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2])
    # Below 1e-6 the facet counts as degenerate, but a reader still gives it
    # its unit normal; only a cross product of length 0 takes (0, 0, 1).
    if length == 0:
        return (0.0, 0.0, 1.0)
    n = [c / length for c in n]
    return tuple(0.0 if abs(c) < 1e-20 else float32(c) for c in n)


def unpacked_stl(header_text, table, faces):
    """The binary STL an unpack writes: the stored header text, recomputed
    normals, attribute 0."""
    facets = []
    for face in faces:
        ps = [table[i] for i in face]
        facets.append((facet_normal(*ps), ps))
    return binary_stl(header_text, facets)


# ---------------------------------------------------------------------------
# Packed model file, method 2.

def link_codes(faces):
    """Link byte of every facet and the number of neighbours that run their
    shared edge the same way. Corners compare as whole words, and a linked
    facet's corner 0 carries its link byte in the top 8 bits."""
    words = [list(face) for face in faces]
    codes = [0] * len(faces)
    same_way = 0
    for i in range(1, len(faces)):
        prev, cur = words[i - 1], words[i]
        found = None
        for j in range(3):
            for k in range(3):
                if found is None and prev[k] == cur[j]:
                    for jj in ((j + 1) % 3, (j + 2) % 3):
                        for kk in ((k + 1) % 3, (k + 2) % 3):
                            if found is None and prev[kk] == cur[jj]:
                                found = (j, k, jj, kk)
        if found is None:
            continue
        j, k, jj, kk = found
        cur_forward = jj == (j + 1) % 3
        prev_forward = kk == (k + 1) % 3
        if cur_forward == prev_forward:
            same_way += 1
            continue
        a = j if cur_forward else jj
        b = k if prev_forward else kk
        codes[i] = 1 + 2 * a + 8 * b
        cur[0] |= codes[i] << 24
    return codes, same_way


def packed_file(stl_header, table, faces, method=2, signature=zyp_bytes.SIGNATURE):
    n = len(faces)
    v = len(table)
    index_bits = bit_length(v)
    codes, _ = link_codes(faces)

    diffs = ([faces[i][0] - faces[i - 1][0] for i in range(1, n)],
             [f[1] - f[0] for f in faces],
             [f[2] - f[1] for f in faces])
    widths, mins = [], []
    for values in diffs:
        if values:
            lo, hi = min(values), max(values)
            widths.append(min(bit_length(hi - lo + 1), index_bits))
            mins.append(lo)
        else:
            widths.append(1)
            mins.append(0)

    # The header text ends at its first zero byte.
    text = stl_header.split(b"\0", 1)[0][:80]
    out = pack_header(n, v, widths, mins, text, method, signature)
    out += vertex_section(table)
    out += link_bitmap([i for i, code in enumerate(codes) if code], n)

    for i, face in enumerate(faces):
        d = [face[0] - faces[i - 1][0] if i else 0, face[1] - face[0], face[2] - face[1]]
        s = [d[k] - mins[k] for k in range(3)]
        if i == 0:
            out += bit_fields((face[0], index_bits), (s[1], widths[1]), (s[2], widths[2]))
        elif codes[i]:
            a = (codes[i] >> 1) & 3
            new = (a + 2) % 3
            out += bit_fields((codes[i] >> 1, 4), (s[new], widths[new]))
        else:
            out += bit_fields(*((s[k], widths[k]) for k in range(3)))
    return out


def flen_line(length, n_facets):
    ratio = "inf" if n_facets == 0 else "%.1f" % (length * 100.0 / (n_facets * 50.0))
    return "\nflen %i (%s%%)" % (length, ratio)


# ---------------------------------------------------------------------------
# ASCII STL text

def num(x):
    """Shortest decimal that reads back as the same float32 value."""
    for digits in range(1, 10):
        text = "%.*g" % (digits, x)
        if float32(float(text)) == float32(x):
            return text
    raise ValueError(x)


def ascii_facet(normal, corners, kw=None, sep="\n"):
    kw = kw or {}
    word = lambda w: kw.get(w, w)
    lines = ["  %s %s %s" % (word("facet"), word("normal"), " ".join(num(c) for c in normal)),
             "    %s %s" % (word("outer"), word("loop"))]
    for p in corners:
        lines.append("      %s %s" % (word("vertex"), " ".join(num(c) for c in p)))
    lines += ["    " + word("endloop"), "  " + word("endfacet")]
    return sep.join(lines) + sep


def ascii_stl(first_line, facets, end="endsolid", name=""):
    text = first_line
    for normal, corners in facets:
        text += ascii_facet(normal, corners)
    if end:
        text += end + (" " + name if name else "") + "\n"
    return text


# ---------------------------------------------------------------------------
# Meshes

# The two facets (0, 1, 2) and (2, 1, 3) over four vertices given in ascending
# order; facet 1 shares the edge 1-2 of facet 0, reversed. Both lie in one
# plane, whose unit normal is (0, -3, 4) / 5.
WORKED_VERTICES = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 4.0, 3.0), (2.0, 4.0, 3.0)]
WORKED_NORMAL = (0.0, float32(-0.6), float32(0.8))
WORKED_FACETS = [(WORKED_NORMAL, [WORKED_VERTICES[i] for i in face]) for face in ((0, 1, 2), (2, 1, 3))]
WORKED_HEADER = b"worked example"


def worked_zyp(stl_header, method=2, signature=zyp_bytes.SIGNATURE):
    """The 169-byte file, written out field by field."""
    # 2 facets, 4 vertices, widths (1, 2, 2), minDiff (2, -1, 1)
    out = pack_header(2, 4, (1, 2, 2), (2, -1, 1), stl_header, method, signature)
    out += struct.pack("<III", 0x00000000, 0, 0)                    # (0, 0, 0)
    out += struct.pack("<III", 0x3F800000, 0, 0)                    # x 1.0 - 0
    out += struct.pack("<III", 0x00000000, 0x40800000, 0x40400000)  # x 1.0 - 1.0, y 4, z 3
    out += struct.pack("<III", 0x00800000, 0x40800000, 0x40400000)  # x 2.0 - 1.0 as bits
    out += bytes([0x02])       # link bitmap: facet 1 linked
    out += bytes([0x10])       # facet 0: idx 0 in 3 bits, s1 = 2, s2 = 0 in 2 bits each
    out += bytes([0x14])       # facet 1: edge code 4, s2 = 1 in 2 bits
    assert len(out) == 169
    return out


def worked_stl(header):
    """The STL that unpacking the worked example writes: corners as stored,
    normal (0, -0.6, 0.8) as float32 (0x00000000, 0xBF19999A, 0x3F4CCCCD)."""
    normal = struct.pack("<III", 0x00000000, 0xBF19999A, 0x3F4CCCCD)
    out = header.ljust(80, b"\0") + struct.pack("<i", 2)
    for face in ((0, 1, 2), (2, 1, 3)):
        out += normal
        for i in face:
            out += struct.pack("<3f", *WORKED_VERTICES[i])
        out += b"\0\0"
    assert len(out) == 184
    return out


def strip(n):
    """n facets along a strip of quads, each facet after the first sharing an
    edge with the one before, run the other way; normals (0, 0, 1)."""
    a = lambda i: (i * 0.25, 0.0, 0.0)
    b = lambda i: (i * 0.25, 1.5, 0.0)
    out = []
    for f in range(n):
        i = f // 2
        corners = [a(i), a(i + 1), b(i)] if f % 2 == 0 else [b(i), a(i + 1), b(i + 1)]
        out.append(((0.0, 0.0, 1.0), corners))
    return out


def bits_float(bits):
    """The float32 of a bit pattern, NaN payloads included."""
    return struct.unpack("<f", struct.pack("<I", bits))[0]


# Facets on the thresholds of the normal check, each on corners of its own.
# With corners (0,0,z), (1,0,z), (1,1,z) the unit normal is (0, 0, 1):
# - (4, 0, 3): cos = 3/5 = 0.6 exactly, not below 0.6: sound;
# - (4, 0, -3): cos = -0.6 exactly: points the other way (1);
# - (4.0000005, 0, 3): cos just below 0.6: deviates (275).
# Corners 1e-6f apart along x and 1 along y: the cross product is exactly
# 1e-6f long, not below it: sound; with 1 - 2^-24 along z instead, just below:
# degenerate (257), yet a reader gives it its unit normal (1, 0, 0).
# Stored normals just below and just above 2e-5 long: too short (258), and
# sound.
ONE_E6 = float32(1e-6)
SHORT = float32(2e-5)
assert SHORT < 2e-5 and bits_float(zyp_bytes.float_bits(SHORT) + 1) > 2e-5
THRESHOLDS = [
    ((4.0, 0.0, 3.0), [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (1.0, 1.0, 0.0)]),
    ((4.0, 0.0, -3.0), [(0.0, 0.0, 1.0), (1.0, 0.0, 1.0), (1.0, 1.0, 1.0)]),
    ((float32(4.0000005), 0.0, 3.0), [(0.0, 0.0, 2.0), (1.0, 0.0, 2.0), (1.0, 1.0, 2.0)]),
    ((0.0, 0.0, 1.0), [(0.0, 0.0, 3.0), (ONE_E6, 0.0, 3.0), (ONE_E6, 1.0, 3.0)]),
    ((1.0, 0.0, 0.0), [(4.0, 0.0, 0.0), (4.0, ONE_E6, 0.0), (4.0, ONE_E6, float32(1 - 2 ** -24))]),
    ((SHORT, 0.0, 0.0), [(0.0, 0.0, 5.0), (1.0, 0.0, 5.0), (1.0, 1.0, 5.0)]),
    ((0.0, 0.0, bits_float(zyp_bytes.float_bits(SHORT) + 1)), [(0.0, 0.0, 6.0), (1.0, 0.0, 6.0), (1.0, 1.0, 6.0)]),
]

# Recomputed normals that are NaN. A NaN corner coordinate runs through the
# computation in the operations' order; where two NaNs meet, the first
# operand's is kept, the operands of the cross product's products taken as
#   N = (E2z*E1y - E1z*E2y, E1z*E2x - E2z*E1x, E2y*E1x - E1y*E2x),
# the length as sqrt((Nx*Nx + Ny*Ny) + Nz*Nz); a NaN made from numbers
# (inf - inf, 0 * inf) is the default NaN D = 0xFFF8000000000000. Vertices, as
# stored: A, B and C are quiet NaNs with payloads 1, 2 and 3.
NAN_A, NAN_B, NAN_C = 0x7FC00001, 0x7FC00002, 0x7FC00003
NAN_VERTICES = [
    (0x00000000, 0x00000000, 0x00000000),  # 0: (0, 0, 0)
    (0x00000000, 0x3F800000, 0x00000000),  # 1: (0, 1, 0)
    (0x3F800000, NAN_B, 0x00000000),       # 2: (1, B, 0)
    (0x40000000, 0x00000000, 0x00000000),  # 3: (2, 0, 0)
    (0x40000000, NAN_C, 0x00000000),       # 4: (2, C, 0)
    (0x40400000, 0x00000000, 0x00000000),  # 5: (3, 0, 0)
    (0x7F800000, 0x00000000, 0x00000000),  # 6: (inf, 0, 0)
    (0x7F800000, 0x3F800000, 0x00000000),  # 7: (inf, 1, 0)
    (NAN_A, 0x00000000, 0x00000000),       # 8: (A, 0, 0)
    (0x7FC00001, 0x7FC00002, 0x7FC00003),  # 9: NaNs of payloads 1, 2, 3
    (0x7FC00004, 0x7FC00005, 0x7FC00006),  # 10: NaNs of payloads 4, 5, 6
]
# Facet 0, corners (A,0,0), (1,B,0), (0,1,0): E1 = (A, B, 0), E2 = (-1, B, 0);
#   N = (0*B - 0*B, 0*-1 - 0*A, B*A - B*-1) = (B - B, -0 - A, B - B) = (B, A, B),
#   L = sqrt((B + A) + B) = B, N / L = (B, A, B).
# Facet 1, corners (inf,0,0), (inf,1,0), (0,0,0): E1 = (inf - inf, 1, 0) = (D, 1, 0),
#   E2 = (-inf, -1, 0); N = (0*1 - 0*-1, 0*-inf - 0*D, -1*D - 1*-inf) = (0, D, D),
#   L = D, N / L = (D, D, D), as float 0xFFC00000.
# Facet 2, corners (2,0,0), (3,0,0), (2,C,0): E1 = (1, 0, 0), E2 = (-1, C, 0);
#   N = (0*0 - 0*C, 0*-1 - 0*1, C*1 - 0*-1) = (C, -0, C), L = C, N / L = (C, C, C).
# Facet 3, corners (0,0,0), vertex 9, vertex 10, every coordinate a NaN of its
#   own: E1 = (1, 2, 3), E2 = (4 - 1, 5 - 2, 6 - 3) = (4, 5, 6), naming NaNs by
#   payload; every product and sum meets two of them:
#   N = (6*2 - 3*5, 3*4 - 6*1, 5*1 - 2*4) = (6 - 3, 3 - 6, 5 - 2) = (6, 3, 5),
#   L = sqrt((6 + 3) + 5) = 6, N / L = (6, 3, 5).
NAN_FACES = [(8, 2, 1), (6, 7, 0), (3, 5, 4), (0, 9, 10)]
NAN_NORMALS = [(NAN_B, NAN_A, NAN_B), (0xFFC00000, 0xFFC00000, 0xFFC00000), (NAN_C, NAN_C, NAN_C),
               (0x7FC00006, 0x7FC00003, 0x7FC00005)]


def bits_stl(header, records):
    """Binary STL of (normal bits, corner bits) records, attribute 0."""
    out = header.ljust(80, b"\0") + struct.pack("<i", len(records))
    for normal, corners in records:
        out += struct.pack("<3I", *normal)
        for c in corners:
            out += struct.pack("<3I", *c)
        out += b"\0\0"
    return out


ONE_FACET = [((0.0, 0.0, 1.0), [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)])]

# Stored normals off the recomputed (0, 0, 1): a longer one (z differs by 1),
# one 37 degrees off (x differs by 0.6, z by 0.2: only x is shown), and one
# within the tolerance.
NORMAL_DIFFERENCES = [
    ((0.0, 0.0, 2.0), [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)]),
    ((0.6, 0.0, 0.8), [(2.0, 0.0, 0.0), (3.0, 0.0, 0.0), (2.0, 1.0, 0.0)]),
    ((0.0, 0.0, 1.0005), [(4.0, 0.0, 0.0), (5.0, 0.0, 0.0), (4.0, 1.0, 0.0)]),
]

# One defect of each kind, on facets that share no vertex unless meant to:
# a normal pointing against the corners, corners on a line, two equal corners,
# and two neighbours running their shared edge the same way.
DEFECTS = [
    ((0.0, 0.0, -1.0), [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0)]),
    ((0.0, 0.0, 1.0), [(0.0, 0.0, 5.0), (1.0, 0.0, 5.0), (2.0, 0.0, 5.0)]),
    ((0.0, 0.0, 0.0), [(3.0, 3.0, 3.0), (3.0, 3.0, 3.0), (4.0, 3.0, 3.0)]),
    ((0.0, 0.0, 1.0), [(0.0, 0.0, 9.0), (1.0, 0.0, 9.0), (0.0, 1.0, 9.0)]),
    ((0.0, 0.0, -1.0), [(1.0, 0.0, 9.0), (0.0, 1.0, 9.0), (1.0, 1.0, 9.0)]),
]


# ---------------------------------------------------------------------------
# Case folders

ALL_CASES = []


def case(name, args, stdout, exit_code, inputs=None, expected=None):
    ALL_CASES.append(name)
    folder = os.path.join(HERE, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "args"), "w", newline="") as f:
        f.write("".join(a + "\n" for a in args))
    with open(os.path.join(folder, "stdout.expected"), "wb") as f:
        f.write(stdout.encode("latin-1"))
    with open(os.path.join(folder, "exit.expected"), "w") as f:
        f.write("%i\n" % exit_code)
    for sub, files in (("input", inputs), ("expected", expected)):
        for path, data in (files or {}).items():
            full = os.path.join(folder, sub, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data.encode("latin-1") if isinstance(data, str) else data)


def pack_case(facets, output, header, read_text="", defects="", compare="Ok"):
    """Console and output file of a pack run of facets whose STL header text
    is header; read_text is what the reader prints after "Read..." ."""
    table, faces = weld(facets)
    data = packed_file(header, table, faces)
    stdout = (BANNER + WARP + "Read..." + read_text + weld_lines(len(facets), len(table)) +
              "\nAnalaizing.." + "\rWriting file " + output + defects + flen_line(len(data), len(facets)) +
              "\nReading file " + output + "\nCompearing two STL:" + compare)
    return stdout, {output: data}


def main():
    worked_stl_input = binary_stl(WORKED_HEADER, WORKED_FACETS, attribute=0x1234)
    table, faces = weld(WORKED_FACETS)
    assert table == WORKED_VERTICES and faces == [(0, 1, 2), (2, 1, 3)]
    assert packed_file(WORKED_HEADER, table, faces) == worked_zyp(WORKED_HEADER)
    assert unpacked_stl(WORKED_HEADER, table, faces) == worked_stl(WORKED_HEADER)
    zyp = worked_zyp(WORKED_HEADER)

    # --- Command line -----------------------------------------------------
    case("cli_no_arguments", [], BANNER + USAGE, 1)
    # Names refused for their extension: only the text behind the first '.'
    # counts, compared whole. The files exist and stay untouched.
    for name, arg in (("cli_usage_txt_extension", "model.txt"),
                      ("cli_usage_no_dot", "model"),
                      ("cli_usage_dot_slash", "./model.stl"),
                      ("cli_usage_two_dots", "my.model.stl"),
                      ("cli_usage_bak_suffix", "model.stl.bak")):
        case(name, [arg], BANNER + USAGE, 1, inputs={os.path.basename(arg): worked_stl_input})
    case("cli_usage_long_name", ["n" * 300 + ".txt"], BANNER + USAGE, 1)

    # model.STL packs (a single facet: no d0 values, width 1 and minDiff 0).
    table1, faces1 = weld(ONE_FACET)
    assert faces1 == [(0, 2, 1)]
    one = binary_stl(b"one facet", ONE_FACET)
    one_zyp = (pack_header(1, 3, (1, 1, 1), (0, 2, -1), b"one facet") +
               struct.pack("<III", 0, 0, 0) +                     # (0, 0, 0)
               struct.pack("<III", 0, 0x3F800000, 0) +            # (0, 1, 0)
               struct.pack("<III", 0x3F800000, 0, 0) +            # (1, 0, 0)
               bytes([0x00]) +                                    # bitmap
               bytes([0x00]))                                     # idx 0 in 2 bits, s1 = s2 = 0
    assert packed_file(b"one facet", table1, faces1) == one_zyp
    case("cli_upper_case_stl", ["model.STL"],
         BANNER + WARP + "Read..." + weld_lines(1, 3) + "\nAnalaizing..\rWriting file model.zyp" +
         "\nflen 156 (312.0%)\nReading file model.zyp\nCompearing two STL:Ok", 0,
         inputs={"model.STL": one}, expected={"model.zyp": one_zyp})

    # The extension "zyp" in any case unpacks; model.Zyp writes model.stl.
    case("cli_mixed_case_zyp", ["model.Zyp"],
         BANNER + WARP + "Read...\nReading file model.Zyp\nWrite STL: ", 0,
         inputs={"model.Zyp": zyp}, expected={"model.stl": worked_stl(WORKED_HEADER)})

    # A path longer than 255 characters through nested folders packs.
    folders = "/".join(("level_%i_" % k).ljust(60, "x") for k in range(5))
    long_stl = folders + "/model.stl"
    long_zyp = folders + "/model.zyp"
    assert len(long_stl) > 255 and "." not in folders
    case("cli_long_path_packs", [long_stl],
         BANNER + WARP + "Read..." + weld_lines(2, 4) + "\nAnalaizing..\rWriting file " + long_zyp +
         "\nflen 169 (169.0%)\nReading file " + long_zyp + "\nCompearing two STL:Ok", 0,
         inputs={long_stl: worked_stl_input}, expected={long_zyp: zyp})

    # --help and --version answer with exit code 0; the version line is the
    # banner's first line alone.
    for name, arg in (("cli_help", "--help"), ("cli_help_short", "-h")):
        case(name, [arg], BANNER + USAGE + "\n", 0)
    for name, arg in (("cli_version", "--version"), ("cli_version_short", "-V")):
        case(name, [arg], "Zyntrax vers.0.35 May 16 1999\n", 0)
    # Any other first name that begins with '-' is a bad command line.
    case("cli_unknown_option", ["-o", "a.stl"], BANNER + USAGE, 1, inputs={"a.stl": worked_stl_input})

    # Names that would destroy files are refused before anything is read or
    # written; every file stays as it was and nothing is added.
    three = {"a.stl": worked_stl_input, "b.stl": worked_stl_input, "c.stl": worked_stl_input}
    case("cli_three_stl_names", ["a.stl", "b.stl", "c.stl"],
         BANNER + WARP + "\nMore than one STL name (one file is packed at a time): b.stl", 1, inputs=three)
    case("cli_three_zyp_names", ["a.zyp", "b.ZYP", "c.zyp"],
         BANNER + WARP + "\nMore than one ZYP name (one file is unpacked at a time): b.ZYP", 1,
         inputs={"a.zyp": zyp, "b.ZYP": zyp, "c.zyp": zyp})
    case("cli_output_option", ["a.stl", "-o", "out.zyp"],
         BANNER + WARP + "\nOutput file name begins with '-': -o", 1, inputs={"a.stl": worked_stl_input})
    case("cli_output_dash", ["a.zyp", "-"],
         BANNER + WARP + "\nOutput file name begins with '-': -", 1, inputs={"a.zyp": zyp})
    case("cli_output_only_extension", ["a.stl", ".x", "extra"],
         BANNER + WARP + "\nOutput file name would be nothing but its extension: .zyp", 1,
         inputs={"a.stl": worked_stl_input})
    case("cli_output_folder_only", ["a.zyp", "sub/", "extra"],
         BANNER + WARP + "\nOutput file name would be nothing but its extension: sub/.stl", 1,
         inputs={"a.zyp": zyp, "sub/keep.txt": "kept"})
    # The extension replaced is that of the second name's last component:
    # the folder stays where it is.
    stdout, out = pack_case(WORKED_FACETS, "./out.zyp", WORKED_HEADER)
    case("cli_dot_slash_output_replaced", ["a.stl", "./out.zyp", "extra"], stdout, 0,
         inputs={"a.stl": worked_stl_input}, expected={"out.zyp": zyp})
    case("cli_dotted_folder_output_replaced", ["a.zyp", "my.dir/out.v2.bin", "extra"],
         BANNER + WARP + "Read...\nReading file a.zyp\nWrite STL: ", 0,
         inputs={"a.zyp": zyp, "my.dir/keep.txt": "kept"}, expected={"my.dir/out.stl": worked_stl(WORKED_HEADER)})

    # --- Unpack -----------------------------------------------------------
    unpacked = worked_stl(WORKED_HEADER)
    unpack_ok = BANNER + WARP + "Read...\nReading file f.zyp\nWrite STL: "
    case("unpack_worked_example", ["f.zyp"], unpack_ok, 0,
         inputs={"f.zyp": zyp}, expected={"f.stl": unpacked})
    case("unpack_second_name", ["f.zyp", "out.bin"], unpack_ok, 0,
         inputs={"f.zyp": zyp}, expected={"out.bin": unpacked})
    case("unpack_three_args", ["f.zyp", "out.bin", "extra"], unpack_ok, 0,
         inputs={"f.zyp": zyp}, expected={"out.stl": unpacked})
    case("unpack_three_args_no_dot", ["f.zyp", "outname", "extra"], unpack_ok, 0,
         inputs={"f.zyp": zyp}, expected={"outname.stl": unpacked})
    case("unpack_old_method", ["f.zyp"],
         BANNER + WARP + "Read...\nReading file f.zyp\nReading file f.zyp\nSorry, old pack method", 1,
         inputs={"f.zyp": worked_zyp(WORKED_HEADER, method=1)})
    case("unpack_unknown_method", ["f.zyp"],
         BANNER + WARP + "Read...\nReading file f.zyp\nSorry, unknown pack method", 1,
         inputs={"f.zyp": worked_zyp(WORKED_HEADER, method=3)})
    case("unpack_bad_signature", ["f.zyp"],
         BANNER + WARP + "Read...\nReading file f.zyp\nInvalid file format", 1,
         inputs={"f.zyp": worked_zyp(WORKED_HEADER, signature=b"QUARVEL!")})
    case("unpack_missing_input", ["missing.zyp"],
         BANNER + WARP + "Read...\nRead errormissing.zyp", 1)
    case("unpack_output_is_input", ["f.zyp", "f.zyp"],
         BANNER + WARP + "\nOutput file is the input file: f.zyp", 1,
         inputs={"f.zyp": zyp}, expected={"f.zyp": zyp})

    # --- Pack -------------------------------------------------------------
    stdout, out = pack_case(WORKED_FACETS, "a.zyp", WORKED_HEADER)
    assert stdout == (BANNER + WARP + "Read...\nFacets 2, STL memory 100\nVertices 4, Indexes 2; memory 48+48 = 96"
                      "\nAnalaizing..\rWriting file a.zyp\nflen 169 (169.0%)\nReading file a.zyp"
                      "\nCompearing two STL:Ok")
    assert out == {"a.zyp": zyp}
    case("pack_worked_example", ["a.stl"], stdout, 0, inputs={"a.stl": worked_stl_input}, expected=out)

    stdout, out = pack_case(WORKED_FACETS, "out.bin", WORKED_HEADER)
    case("pack_second_name", ["a.stl", "out.bin"], stdout, 0,
         inputs={"a.stl": worked_stl_input}, expected=out)

    stdout, out = pack_case(NORMAL_DIFFERENCES, "a.zyp", b"normals",
                            compare="\n\r[0]Normal[2] Diff =1.000000\r[1]Normal[0] Diff =0.600000"
                                    "\rTotal errors in compearing STLs: 2\n\tNormal difference: 2")
    case("pack_normal_differences", ["a.stl"], stdout, 0,
         inputs={"a.stl": binary_stl(b"normals", NORMAL_DIFFERENCES)}, expected=out)

    assert link_codes(weld(DEFECTS)[1]) == ([0, 0, 0, 0, 0], 1)
    stdout, out = pack_case(DEFECTS, "a.zyp", b"defects",
                            defects="\nTotal errors in STL: 4\n\tInvalid normal direction: 1"
                                    "\n\tDegenerated facets: 1\n\tOther normal's errors: 1"
                                    "\n\tFacet's mutial orientation: 1",
                            compare="\n\r[0]Normal[2] Diff =2.000000"
                                    "\rTotal errors in compearing STLs: 1\n\tNormal difference: 1")
    case("pack_mesh_defects", ["a.stl"], stdout, 0,
         inputs={"a.stl": binary_stl(b"defects", DEFECTS)}, expected=out)

    # Both ways of the normal computation on its thresholds: the check while
    # packing (the summary), the recomputation (the comparison, the unpacked
    # STL).
    stdout, out = pack_case(THRESHOLDS, "a.zyp", b"thresholds",
                            defects="\nTotal errors in STL: 4\n\tInvalid normal direction: 1"
                                    "\n\tDegenerated facets: 1\n\tOther normal's errors: 2",
                            compare="\n\r[0]Normal[0] Diff =4.000000\r[1]Normal[0] Diff =4.000000"
                                    "\r[2]Normal[0] Diff =4.000000\r[5]Normal[2] Diff =1.000000"
                                    "\r[6]Normal[2] Diff =0.999980"
                                    "\rTotal errors in compearing STLs: 5\n\tNormal difference: 5")
    case("pack_normal_thresholds", ["a.stl"], stdout, 0,
         inputs={"a.stl": binary_stl(b"thresholds", THRESHOLDS)}, expected=out)
    table, faces = weld(THRESHOLDS)
    unpacked_thresholds = unpacked_stl(b"thresholds", table, faces)
    assert unpacked_thresholds[84 + 4 * 50:84 + 4 * 50 + 12] == struct.pack("<3f", 1.0, 0.0, 0.0)
    case("unpack_normal_thresholds", ["a.zyp"], BANNER + WARP + "Read...\nReading file a.zyp\nWrite STL: ", 0,
         inputs={"a.zyp": out["a.zyp"]}, expected={"a.stl": unpacked_thresholds})

    # NaN normals, unpacked. The vertex section holds the bit patterns as
    # they are; the facets are full records over 11 vertices (4 index bits).
    nan_table = [tuple(bits_float(b) for b in v) for v in NAN_VERTICES]
    nan_zyp = packed_file(b"nan", nan_table, NAN_FACES)
    assert nan_zyp[118:118 + 12 * 11] == b"".join(
        struct.pack("<3I", (v[0] - (NAN_VERTICES[k - 1][0] if k else 0)) & 0xFFFFFFFF, v[1], v[2])
        for k, v in enumerate(NAN_VERTICES))
    assert len(NAN_VERTICES) == 11
    nan_stl = bits_stl(b"nan", [(NAN_NORMALS[i], [NAN_VERTICES[c] for c in face])
                                for i, face in enumerate(NAN_FACES)])
    case("unpack_nan_normals", ["n.zyp"], BANNER + WARP + "Read...\nReading file n.zyp\nWrite STL: ", 0,
         inputs={"n.zyp": nan_zyp}, expected={"n.stl": nan_stl})

    case("pack_output_is_input", ["a.stl", "a.stl"],
         BANNER + WARP + "\nOutput file is the input file: a.stl", 1,
         inputs={"a.stl": worked_stl_input}, expected={"a.stl": worked_stl_input})

    empty_zyp = pack_header(0, 0, (1, 1, 1), (0, 0, 0), b"")
    assert len(empty_zyp) == 118 and packed_file(b"", [], []) == empty_zyp
    case("pack_empty_binary", ["e.stl"],
         BANNER + WARP + "Read...\nFacets 0, STL memory 0\nVertices 0, Indexes 0; memory 0+0 = 0"
         "\nAnalaizing..\rWriting file e.zyp\nflen 118 (inf%)\nReading file e.zyp\nCompearing two STL:Ok", 0,
         inputs={"e.stl": bytes(84)}, expected={"e.zyp": empty_zyp})

    # --- ASCII input ------------------------------------------------------
    def ascii_case(name, text, facets, header, read_text):
        stdout, out = pack_case(facets, "a.zyp", header, read_text=read_text)
        case(name, ["a.stl"], stdout, 0, inputs={"a.stl": text}, expected=out)

    s250 = strip(250)
    assert len(packed_file(b" strip\n", *weld(s250))) == 118 + 252 * 12 + 32 + 2 + 249
    ascii_case("ascii_250_facets", ascii_stl("solid strip\n", s250, name="strip"), s250,
               b" strip\n", "100\r200\r250\n")

    mixed_kw = {"facet": "FACET", "normal": "Normal", "outer": "OUTER", "loop": "Loop",
                "vertex": "VeRtEx", "endloop": "EndLoop", "endfacet": "ENDFACET"}
    text = "SoLiD mixed\n"
    for normal, corners in WORKED_FACETS:
        text += ascii_facet(normal, corners, mixed_kw)
    # Number forms of the formatted input: exponents and a plus sign.
    text = text.replace("-0.6 0.8", "-6E-1 +8e-1")
    text = text.replace("VeRtEx 1 0 0", "VeRtEx 1.0E+00 +0 0")
    text += "EndSolid mixed\n"
    assert "E-1" in text and "1.0E+00" in text
    ascii_case("ascii_mixed_case_keywords", text, WORKED_FACETS, b" mixed\n", "2\n")

    ascii_case("ascii_end_solid_two_words", ascii_stl("solid two\n", WORKED_FACETS, end="end solid", name="two"),
               WORKED_FACETS, b" two\n", "2\n")

    # The first facet on one line, the second with one token a line.
    (n0, c0), (n1, c1) = WORKED_FACETS
    text = ("solid layout\n" + ascii_facet(n0, c0, sep=" ").strip() + "\n" +
            "\n".join(ascii_facet(n1, c1).split()) + "\nendsolid layout\n")
    ascii_case("ascii_free_layout", text, WORKED_FACETS, b" layout\n", "2\n")

    # Blank lines before "solid": white space before the first word is skipped.
    ascii_case("ascii_blank_lines_before_solid", "\n\n   \n\tsolid blank\n" +
               "".join(ascii_facet(n, c) for n, c in WORKED_FACETS) + "endsolid blank\n",
               WORKED_FACETS, b" blank\n", "2\n")

    # A first line of 106 characters is read whole; the header keeps the
    # first 80 characters behind the word, without a terminator.
    name = "".join("long%02i_" % k for k in range(15))[:99]
    first = "solid " + name + "\n"
    assert len(first) > 89
    header = (" " + name)[:80].encode()
    assert len(header) == 80
    ascii_case("ascii_long_first_line", ascii_stl(first, WORKED_FACETS, name=name), WORKED_FACETS, header, "2\n")

    ascii_case("ascii_crlf_line_ends", ascii_stl("solid crlf\n", WORKED_FACETS, name="crlf").replace("\n", "\r\n"),
               WORKED_FACETS, b" crlf\n", "2\n")

    # Two solids of 60 facets each: the count goes on through the second.
    s120 = strip(120)
    text = ascii_stl("solid one\n", s120[:60], name="one") + ascii_stl("solid two\n", s120[60:], name="two")
    ascii_case("ascii_two_solids", text, s120, b" one\n", "100\r120\n")

    # A "solid" line after "endsolid" that the input ends behind starts
    # nothing: the input ends there, every facet before it read whole.
    text = "solid\nendsolid\nsolid"
    assert len(text) == 20
    ascii_case("ascii_last_line_solid", text, [], b"\n", "0\n")
    ascii_case("ascii_last_line_solid_2_facets", ascii_stl("solid\n", WORKED_FACETS) + "solid",
               WORKED_FACETS, b"\n", "2\n")
    ascii_case("ascii_last_line_solid_11_facets", ascii_stl("solid\n", strip(11)) + "solid",
               strip(11), b"\n", "11\n")

    # Syntax errors.
    def ascii_error(name, text, stdout_tail, exit_code=1):
        case(name, ["a.stl"], BANNER + WARP + "Read..." + stdout_tail, exit_code, inputs={"a.stl": text})

    ascii_error("ascii_missing_endsolid_10_facets", ascii_stl("solid ten\n", strip(10), end=""),
                "\nError in file a.stl >endfacet<")
    s11 = strip(11)
    stdout, out = pack_case(s11, "a.zyp", b" eleven\n",
                            read_text="\nError in file a.stl >endfacet<\nError #4095 First 11 facets read")
    case("ascii_missing_endsolid_11_facets", ["a.stl"], stdout, 0,
         inputs={"a.stl": ascii_stl("solid eleven\n", s11, end="")}, expected=out)

    text = ascii_stl("solid four\n", WORKED_FACETS[:1], name="four")
    text = text.replace("    endloop", "      vertex 5 5 5\n    endloop")
    assert text.count("vertex") == 4
    ascii_error("ascii_fourth_vertex", text, "\nError in file a.stl >vertex<")

    text = ascii_stl("solid short\n", WORKED_FACETS[:1], name="short").replace("normal 0 -0.6 0.8", "normal 0 0")
    assert "normal 0 0\n" in text
    ascii_error("ascii_short_facet_head", text, "\nError in file a.stl >facet<")

    ascii_error("ascii_first_line_only", "solid x\n", "\nError in file a.stl >solid x\n<")

    # Folders of cases no longer written here are left to the developer.
    known = set(ALL_CASES)
    for entry in sorted(os.listdir(HERE)):
        if os.path.isdir(os.path.join(HERE, entry)) and entry not in known:
            print("not written by this script:", entry)


if __name__ == "__main__":
    main()
