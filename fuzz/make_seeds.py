#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz corpora (fuzz/corpus/<target>/).

Every file is laid out field by field here. Inputs found by fuzzing are added
to the same folders by hand and are never produced by this script, which only
(re)writes the files it names.
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'tests', 'support'))
from zyp_bytes import binary_stl, le16, le32, pack_header, stl_record, vertex_section  # noqa: E402


def write(target, name, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as out:
        out.write(data)


# ---------------------------------------------------------------- packed files

SQUARE = [(0, 0, 0), (0, 1, 0), (1, 0, 0), (1, 1, 0)]
# Facets (0, 1, 2) and (2, 1, 3): the second shares the edge 1-2 reversed,
# A = 0, B = 1; minDiff (2, -1, 1), widths (1, 2, 2), indexBits 3.
WORKED = pack_header(2, 4, (1, 2, 2), (2, -1, 1), b' worked example\n') + vertex_section(SQUARE) + bytes([0x02, 0x10, 0x14])
assert len(WORKED) == 169


def unpack_seeds():
    t = 'unpack'
    write(t, 'worked_example.zyp', WORKED)
    write(t, 'worked_example_trailing_bytes.zyp', WORKED + b'\xff\xff\xff')
    write(t, 'worked_example_cut_before_last_record.zyp', WORKED[:-1])
    write(t, 'empty.zyp', b'')
    write(t, 'signature_only.zyp', b'QUARVEL\0')
    write(t, 'signature_byte7_not_zero.zyp', b'QUARVELx' + WORKED[8:])
    write(t, 'method_1.zyp', pack_header(2, 4, (1, 2, 2), (2, -1, 1), method=1) + WORKED[118:])
    write(t, 'method_3.zyp', pack_header(2, 4, (1, 2, 2), (2, -1, 1), method=3) + WORKED[118:])
    write(t, 'no_facets_no_vertices.zyp', pack_header(0, 0, (1, 1, 1), (0, 0, 0)))
    write(t, 'no_facets_one_vertex.zyp', pack_header(0, 1, (1, 1, 1), (0, 0, 0)) + vertex_section([(-0.0, 1, 2)]))
    # One facet (0, 2, 1) over three vertices: indexBits 2, d1 = 2, d2 = -1.
    three = [(0, 0, 0), (0, 1, 0), (1, 0, 0)]
    write(t, 'one_facet.zyp', pack_header(1, 3, (1, 1, 1), (0, 2, -1), b' one\n') + vertex_section(three) + bytes([0x00, 0x00]))
    # Link records with an edge-code half of 3, and a link bit on facet 0.
    write(t, 'link_half_a_3.zyp', WORKED[:-1] + bytes([0x17]))
    write(t, 'link_half_b_3.zyp', WORKED[:-1] + bytes([0x1C]))
    write(t, 'link_bit_on_facet_0.zyp', WORKED[:166] + bytes([0x03]) + WORKED[167:])
    # A first record whose index equals nVertices (4 in 3 bits).
    write(t, 'index_equals_n_vertices.zyp', WORKED[:167] + bytes([0x14, 0x14]))
    write(t, 'width_26.zyp', pack_header(2, 4, (26, 2, 2), (2, -1, 1)) + WORKED[118:])
    write(t, 'width_negative.zyp', pack_header(2, 4, (1, -1, 2), (2, -1, 1)) + WORKED[118:])
    write(t, 'n_facets_negative.zyp', pack_header(-1, 4, (1, 2, 2), (2, -1, 1)) + WORKED[118:])
    write(t, 'n_vertices_2p24_plus_1.zyp', pack_header(0, (1 << 24) + 1, (1, 1, 1), (0, 0, 0)))
    write(t, 'n_facets_beyond_file.zyp', pack_header(1000, 4, (1, 2, 2), (2, -1, 1)) + WORKED[118:])
    # Widths of 25 bits: two full records of 10 bytes over 4 vertices,
    # (0, 1, 2) then (3, 2, 1): minDiff (3, -1, -1).
    full = pack_header(2, 4, (25, 25, 25), (3, -1, -1)) + vertex_section(SQUARE) + bytes([0x00])
    first = (0 | (2 << 3) | (2 << 28)).to_bytes(10, 'little')
    second = (0 | (0 << 25) | (0 << 50)).to_bytes(10, 'little')
    write(t, 'widths_25.zyp', full + first[:7] + second)
    # Widths of 0: every difference equals its minDiff.
    zero = pack_header(2, 4, (0, 0, 0), (1, 1, 1)) + vertex_section(SQUARE) + bytes([0x00, 0x00])
    write(t, 'widths_0.zyp', zero)
    # Nine facets (0, 1, 2) and (2, 1, 3) in turn: a two-byte link bitmap with
    # every second facet linked; minDiff (-2, -1, 1), widths (3, 2, 2).
    strip = pack_header(9, 4, (3, 2, 2), (-2, -1, 1)) + vertex_section(SQUARE)
    write(t, 'nine_facets_bitmap_two_bytes.zyp', strip + bytes([0xAA, 0x00]) + bytes([0x10] + [0x14, 0x10] * 4))
    # Packed files inside zstd frames (content size and checksum), made by
    # the zstd program: one compressed, one as a raw block.
    for name, data, level in (('worked_example.zyp.zst', WORKED, '-19'), ('header_only.zyp.zst', WORKED[:118], '-1')):
        framed = subprocess.run(['zstd', '-q', '-c', '--check', f'--stream-size={len(data)}', level], input=data,
                                capture_output=True, check=True)
        write(t, name, framed.stdout)


# -------------------------------------------------------------- binary STL

def raw_record(normal_bits, corner_bits):
    return b''.join(le32(b) for b in normal_bits) + b''.join(le32(b) for c in corner_bits for b in c) + le16(0)


TRIANGLE = stl_record((0, 0, 1), ((0, 0, 0), (1, 0, 0), (0, 1, 0)))
CUBE = []
for (a, b, c, d, n) in [
    ((0, 0, 0), (0, 1, 0), (1, 1, 0), (1, 0, 0), (0, 0, -1)),
    ((0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1), (0, 0, 1)),
    ((0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1), (0, -1, 0)),
    ((0, 1, 0), (0, 1, 1), (1, 1, 1), (1, 1, 0), (0, 1, 0)),
    ((0, 0, 0), (0, 0, 1), (0, 1, 1), (0, 1, 0), (-1, 0, 0)),
    ((1, 0, 0), (1, 1, 0), (1, 1, 1), (1, 0, 1), (1, 0, 0)),
]:
    CUBE.append(stl_record(n, (a, b, c)))
    CUBE.append(stl_record(n, (c, d, a)))
QNAN = 0x7FC00000
SPECIAL = [
    raw_record((0, 0, 0), ((QNAN, 0, 0), (QNAN, 0, 0), (0x3F800000, 0, 0))),
    raw_record((0, 0, 0x3F800000), ((0x80000000, 0, 0), (0, 0, 0), (0xFFC00001, 0x7F800000, 0xFF800000))),
    raw_record((0xFFFFFFFF,) * 3, ((0, 0x80000000, 0), (0x80000000, 0, 0x80000000), (1, 0x7F7FFFFF, 0x00800000))),
]


def read_stl_seeds():
    t = 'read_stl'
    write(t, 'empty.stl', b'')
    write(t, 'header_79_bytes.stl', b'h' * 79)
    write(t, 'header_only.stl', b'h' * 80)
    write(t, 'header_and_two_count_bytes.stl', b'h' * 80 + b'\x05\x00')
    write(t, 'count_0.stl', binary_stl([]))
    write(t, 'count_0_records_present.stl', binary_stl([TRIANGLE] * 2, count=0))
    write(t, 'count_1_no_record.stl', binary_stl([], count=1))
    write(t, 'count_1_record_cut.stl', binary_stl([TRIANGLE[:49]], count=1))
    write(t, 'one_facet.stl', binary_stl([TRIANGLE], b'one facet'))
    write(t, 'one_facet_trailing_byte.stl', binary_stl([TRIANGLE]) + b'\x00')
    write(t, 'count_1000_three_records.stl', binary_stl([TRIANGLE] * 3, count=1000))
    write(t, 'count_negative.stl', binary_stl([TRIANGLE], count=0x80000000))
    write(t, 'count_size_beyond_32_bits.stl', binary_stl([TRIANGLE] * 2, count=85899346))
    write(t, 'cube.stl', binary_stl(CUBE, b'cube'))
    write(t, 'nan_and_signed_zero_corners.stl', binary_stl(SPECIAL))
    write(t, 'solid_header_binary.stl', binary_stl(CUBE, b'solid cube'))


def roundtrip_seeds():
    t = 'roundtrip'
    write(t, 'one_facet.bin', TRIANGLE)
    write(t, 'cube.bin', b''.join(CUBE))
    linked = [stl_record((0, 0, 1), ((0, 0, 0), (1, 0, 0), (0, 1, 0))), stl_record((0, 0, 1), ((0, 1, 0), (1, 0, 0), (1, 1, 0)))]
    write(t, 'two_linked_facets.bin', b''.join(linked))
    same_way = [stl_record((0, 0, 1), ((0, 0, 0), (1, 0, 0), (0, 1, 0))), stl_record((0, 0, 1), ((1, 0, 0), (0, 1, 0), (1, 1, 0)))]
    write(t, 'shared_edge_same_direction.bin', b''.join(same_way))
    write(t, 'nan_and_signed_zero_corners.bin', b''.join(SPECIAL))
    write(t, 'degenerate_facets.bin', stl_record((0, 0, 0), ((1, 2, 3),) * 3) + stl_record((0, 0, 1), ((0, 0, 0), (1, 0, 0), (2, 0, 0))))
    soup = [stl_record((0, 0, 1), ((i, 0, 0), (i, 1, 0), (i, 0, 1))) for i in range(5)]
    write(t, 'soup.bin', b''.join(soup) + b'tail')
    fan = [stl_record((0, 0, 1), ((0, 0, 0), (i, 1, 0), (i + 1, 1, 0))) for i in range(8)]
    write(t, 'fan.bin', b''.join(fan))


# -------------------------------------------------------------- ASCII STL

def facet_text(normal, corners, sep='\n', indent='  '):
    lines = ['facet normal %s %s %s' % normal, indent + 'outer loop']
    lines += [indent * 2 + 'vertex %s %s %s' % c for c in corners]
    lines += [indent + 'endloop', 'endfacet']
    return sep.join(lines) + sep


ONE = facet_text(('0', '0', '1'), (('0', '0', '0'), ('1', '0', '0'), ('0', '1', '0')))


def solid(name, body, end='endsolid'):
    return ('solid %s\n' % name) + body + ('%s %s\n' % (end, name))


def ascii_seeds():
    t = 'ascii_stl'
    enc = lambda s: s.encode('latin-1')
    write(t, 'one_facet.stl', enc(solid('t', ONE)))
    write(t, 'one_facet_crlf.stl', enc(solid('t', ONE)).replace(b'\n', b'\r\n'))
    write(t, 'one_facet_cr_only.stl', enc(solid('t', ONE)).replace(b'\n', b'\r'))
    write(t, 'one_facet_tabs.stl', enc(solid('t', ONE)).replace(b' ', b'\t'))
    write(t, 'one_facet_one_line.stl', enc('solid t\n' + ONE.replace('\n', ' ') + 'endsolid t'))
    write(t, 'capitals.stl', enc(solid('T', ONE).upper()))
    write(t, 'end_solid_pair.stl', enc(solid('t', ONE, end='end solid')))
    write(t, 'two_solids.stl', enc(solid('a', ONE) + solid('b', ONE * 2)))
    write(t, 'two_solids_crlf.stl', enc(solid('a', ONE) + solid('b', ONE)).replace(b'\n', b'\r\n'))
    write(t, 'no_endsolid.stl', enc('solid t\n' + ONE))
    write(t, 'eleven_facets_no_endsolid.stl', enc('solid t\n' + ONE * 11))
    write(t, 'ten_facets_then_error.stl', enc('solid t\n' + ONE * 10 + 'facet normal 0 0\n'))
    write(t, 'first_line_only.stl', enc('solid t\n'))
    write(t, 'solid_word_only.stl', b'solid')
    write(t, 'blank_lines_before_solid.stl', enc('\n\n' + solid('t', ONE)))
    write(t, 'not_text.stl', b'\x00\x01binary')
    write(t, 'solidity.stl', enc(solid('t', ONE)).replace(b'solid t', b'solidity', 1))
    write(t, 'endsolid_word_and_numbers.stl', enc('solid t\n' + ONE + 'endsolid x 1 2 3\n'))
    write(t, 'fourth_vertex.stl', enc(solid('t', ONE.replace('endloop', 'vertex 1 1 1\n  endloop'))))
    write(t, 'hex_floats.stl', enc(solid('t', facet_text(('0x0p+0', '0X0P0', '0x1p0'), (('0x0', '-0x0p-3', '0x.0p1'), ('0x1.0p0', '0', '0'), ('0', '0x2p-1', '0x1.fffffep+127'))))))
    write(t, 'inf_and_nan.stl', enc(solid('t', facet_text(('nan', '-nan', 'NAN(12ab)'), (('inf', '-INF', 'Infinity'), ('infinit', '0', '0'), ('0', '1', 'nan()'))))))
    write(t, 'comma_decimal.stl', enc(solid('t', facet_text(('0', '0', '1'), (('0,5', '0', '0'), ('1', '0', '0'), ('0', '1', '0'))))))
    write(t, 'exponents.stl', enc(solid('t', facet_text(('1e', '1e+', '1E-'), (('1e-45', '1e39', '-1e-50'), ('0.000000e+000', '1.5e-40', '3.4028235e38'), ('+.5', '-0', '5.'))))))
    write(t, 'nul_bytes.stl', enc(solid('t\0x', ONE.replace('facet normal', 'facet\0 normal', 1).replace('vertex 1', 'vertex 1\0.5'))))
    write(t, 'long_word.stl', enc('solid t\n' + 'w' * 1000 + ' normal 0 0 1\n'))
    write(t, 'long_first_line.stl', enc('solid ' + 'n' * 120 + '\n' + ONE + 'endsolid\n'))
    write(t, 'high_bytes.stl', b'solid \xa1\xef\n' + ONE.encode() + b'\xff\xfe endsolid\n')
    # Byte 0x01, then how many text bytes lie before the end of the fast
    # scanner's first read (see fuzz_ascii_stl.cpp), then the text.
    text = enc(solid('t', ONE * 3) + solid('u', ONE))
    for word, name in [('solid t', 'first_line'), ('normal', 'word'), ('vertex 1', 'number'),
                       ('endsolid t', 'end_of_solid'), ('solid u', 'second_solid')]:
        before = text.index(enc(word)) + 3
        write(t, 'read_boundary_in_%s.stl' % name, b'\x01' + le16(before) + text)
    write(t, 'read_boundary_in_long_word.stl', b'\x01' + le16(20) + enc('solid t\n' + 'w' * 600 + ' normal 0 0 1\n'))


if __name__ == '__main__':
    unpack_seeds()
    read_stl_seeds()
    roundtrip_seeds()
    ascii_seeds()
