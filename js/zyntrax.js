// Zyntrax for JavaScript: reads .zyp files, the lossless packed form of
// triangle meshes, and writes the binary STL file the program unpacks them to.
//
// A .zyp file keeps every vertex coordinate bit for bit (infinities and NaN
// patterns too), every facet and its corner order, and the STL header text up
// to its first zero byte; it drops the facet normals (a reader recomputes each
// from its corners) and the attribute bytes of the STL records.
//
// Layout of the file (little-endian, no padding): a 118-byte header
// (signature "QUARVEL\0", method 2, facet and vertex counts, three field
// widths and three smallest differences, 80 bytes of STL header text); 12
// bytes a vertex (x as the wrap-around difference of its bit pattern from the
// previous vertex's, y and z as they are); a link bitmap of one bit a facet;
// then one record a facet, starting on a byte, its bit fields least
// significant bit first: facet 0 holds its first index and two differences,
// an unlinked facet three differences, a linked one a 4-bit edge code (A in
// bits 0-1, B in 2-3: its corners A and A+1 are corners B+1 and B of the facet
// before) and the difference of its one new corner (A + 2) mod 3.

import { facetNormalBits, unitNormalInto } from './normal.js';

// What the program says of a file it cannot read.
export const MSG_INVALID = 'Invalid file format';
export const MSG_DAMAGED = 'Damaged ZYP file';
export const MSG_OLD_METHOD = 'Sorry, old pack method';
export const MSG_UNKNOWN_METHOD = 'Sorry, unknown pack method';

export class ZypError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ZypError';
  }
}

const HEADER_SIZE = 118;
const VERTEX_RECORD = 12;
const MAX_VERTICES = 1 << 24;
const MAX_FIELD_BITS = 25;
const SIGNATURE = [0x51, 0x55, 0x41, 0x52, 0x56, 0x45, 0x4c, 0]; // QUARVEL\0
const STL_HEADER = 80;
const STL_RECORD = 50;

function asBytes(input) {
  if (input instanceof Uint8Array) return input;
  if (input instanceof ArrayBuffer || (typeof SharedArrayBuffer !== 'undefined' && input instanceof SharedArrayBuffer))
    return new Uint8Array(input);
  if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
  throw new TypeError('decodeZyp takes an ArrayBuffer or a typed array');
}

function bitLength(v) {
  let n = 1;
  for (let u = v >>> 1; u !== 0; u >>>= 1) ++n;
  return n;
}

// The header's fields, read from bytes zero-filled to 118 (a short file
// reads as zeros beyond its end, as the program reads it).
function readHeader(bytes) {
  const head = new Uint8Array(HEADER_SIZE);
  head.set(bytes.subarray(0, Math.min(bytes.length, HEADER_SIZE)));
  const view = new DataView(head.buffer);
  return {
    head,
    method: view.getInt32(8, true),
    nFacets: view.getInt32(12, true),
    nVertices: view.getInt32(16, true),
    width: [view.getInt16(20, true), view.getInt16(22, true), view.getInt16(24, true)],
    minDiff: [view.getInt32(26, true), view.getInt32(30, true), view.getInt32(34, true)],
  };
}

// Checks the header as the program does and gives the decoding's layout;
// throws the program's message for a file it refuses.
function layout(bytes) {
  const size = bytes.length;
  const h = readHeader(bytes);
  for (let k = 0; k < 8; ++k) if (h.head[k] !== SIGNATURE[k]) throw new ZypError(MSG_INVALID);
  if (size < 12) throw new ZypError(MSG_DAMAGED);
  if (h.method === 1) throw new ZypError(MSG_OLD_METHOD);
  if (h.method !== 2) throw new ZypError(MSG_UNKNOWN_METHOD);
  if (size < HEADER_SIZE || h.nFacets < 0 || h.nVertices < 0 || h.nVertices > MAX_VERTICES)
    throw new ZypError(MSG_DAMAGED);
  for (const w of h.width) if (w < 0 || w > MAX_FIELD_BITS) throw new ZypError(MSG_DAMAGED);
  const indexBits = bitLength(h.nVertices);
  const [w0, w1, w2] = h.width;
  const firstLen = (indexBits + w1 + w2 + 7) >> 3;
  const fullLen = (w0 + w1 + w2 + 7) >> 3;
  const bitmapOffset = HEADER_SIZE + VERTEX_RECORD * h.nVertices;
  const recordsOffset = bitmapOffset + Math.ceil(h.nFacets / 8);
  // The counts must fit the file before anything is allocated for them.
  let least = recordsOffset;
  if (h.nFacets > 0) least += firstLen + (fullLen > 0 ? h.nFacets - 1 : 0);
  if (least > size) throw new ZypError(MSG_DAMAGED);
  // The text stops at its first zero byte, after 80 bytes at most.
  let textLength = 0;
  while (textLength < STL_HEADER && h.head[38 + textLength] !== 0) ++textLength;
  return { ...h, size, indexBits, firstLen, fullLen, bitmapOffset, recordsOffset, textLength };
}

// Vertex words (raw bits) of the vertex section.
function decodeVertices(bytes, n, words) {
  let x = 0;
  let at = HEADER_SIZE;
  for (let k = 0, w = 0; k < n; ++k, at += 12, w += 3) {
    x = (x + (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24))) >>> 0;
    words[w] = x;
    words[w + 1] = bytes[at + 4] | (bytes[at + 5] << 8) | (bytes[at + 6] << 16) | (bytes[at + 7] << 24);
    words[w + 2] = bytes[at + 8] | (bytes[at + 9] << 8) | (bytes[at + 10] << 16) | (bytes[at + 11] << 24);
  }
}

// The facet records into faces (three indices a facet). Every record is
// checked to lie in the file and every index to lie in the vertex table; a
// half of the edge code equal to 3, which no packer writes, and a link mark
// on facet 0 are damage too. A field is read from the 32-bit word at its
// first byte, so the records are decoded from the file's own bytes while 16
// bytes follow, and the last few from a zero-padded copy of them.
function decodeFacets(bytes, L, faces) {
  const at = { i: 0, o: L.recordsOffset, p0: 0, p1: 0, p2: 0 };
  decodeRecords(bytes, bytes, 0, L.size - 16, L, faces, at);
  if (at.i < L.nFacets) {
    const tail = new Uint8Array(L.size - at.o + 16);
    tail.set(bytes.subarray(at.o, L.size));
    decodeRecords(bytes, tail, at.o, Infinity, L, faces, at);
  }
}

// Decodes records from buf, which holds the file's bytes from base on,
// while the next record starts at or before limit (an offset in the file).
function decodeRecords(bytes, buf, base, limit, L, faces, at) {
  const size = L.size - base;
  const n = L.nFacets;
  const nv = L.nVertices;
  const [w0, w1, w2] = L.width;
  const [m0, m1, m2] = L.minDiff;
  const mask0 = (1 << w0) - 1;
  const mask1 = (1 << w1) - 1;
  const mask2 = (1 << w2) - 1;
  const pow1 = 2 ** w1;
  const pow2 = 2 ** w2;
  // A true modulo by 2^indexBits: & takes the low bits of the sum's 32-bit
  // two's complement, whatever its sign.
  const indexMask = (1 << L.indexBits) - 1;
  const firstLen = L.firstLen;
  const fullLen = L.fullLen;
  const linkLen0 = (4 + w2 + 7) >> 3, linkLen1 = (4 + w0 + 7) >> 3, linkLen2 = (4 + w1 + 7) >> 3; // by A
  const bitmap = L.bitmapOffset;
  const end = limit - base;
  let i = at.i, o = at.o - base, p0 = at.p0, p1 = at.p1, p2 = at.p2;
  for (; i < n && o <= end; ++i) {
    let c0, c1, c2;
    const w = buf[o] | (buf[o + 1] << 8) | (buf[o + 2] << 16) | (buf[o + 3] << 24);
    if (((bytes[bitmap + (i >>> 3)] >>> (i & 7)) & 1) === 0) {
      // Unlinked: the first index or s0, then s1 and s2, each read from the
      // word at its first byte.
      let used;
      if (i === 0) {
        if (o + firstLen > size) throw new ZypError(MSG_DAMAGED);
        c0 = w & indexMask;
        used = L.indexBits;
      } else {
        if (o + fullLen > size) throw new ZypError(MSG_DAMAGED);
        // (s0 + minDiff0 + prev0) mod 2^indexBits, a true modulo.
        c0 = ((w & mask0) + m0 + p0) & indexMask;
        used = w0;
      }
      let b = o + (used >>> 3);
      const s1 = ((buf[b] | (buf[b + 1] << 8) | (buf[b + 2] << 16) | (buf[b + 3] << 24)) >>> (used & 7)) & mask1;
      let v = s1 + m1 + c0;
      c1 = v < 0 ? v + pow1 : v;
      used += w1;
      b = o + (used >>> 3);
      const s2 = ((buf[b] | (buf[b + 1] << 8) | (buf[b + 2] << 16) | (buf[b + 3] << 24)) >>> (used & 7)) & mask2;
      v = s2 + m2 + c1;
      c2 = v < 0 ? v + pow2 : v;
      o += i === 0 ? firstLen : fullLen;
    } else {
      if (i === 0 || o + 1 > size) throw new ZypError(MSG_DAMAGED);
      const a = w & 3;
      const bHalf = (w >>> 2) & 3;
      if (a === 3 || bHalf === 3) throw new ZypError(MSG_DAMAGED);
      const p = bHalf === 0 ? p0 : bHalf === 1 ? p1 : p2;
      const q = bHalf === 0 ? p1 : bHalf === 1 ? p2 : p0;
      if (a === 0) {
        if (o + linkLen0 > size) throw new ZypError(MSG_DAMAGED);
        c0 = q; c1 = p;
        const v = ((w >>> 4) & mask2) + m2 + p;
        c2 = v < 0 ? v + pow2 : v;
        o += linkLen0;
      } else if (a === 1) {
        if (o + linkLen1 > size) throw new ZypError(MSG_DAMAGED);
        c1 = q; c2 = p;
        c0 = (((w >>> 4) & mask0) + m0 + p0) & indexMask;
        o += linkLen1;
      } else {
        if (o + linkLen2 > size) throw new ZypError(MSG_DAMAGED);
        c2 = q; c0 = p;
        const v = ((w >>> 4) & mask1) + m1 + p;
        c1 = v < 0 ? v + pow1 : v;
        o += linkLen2;
      }
    }
    // A negative value or one beyond the table is damage, whatever its low bits.
    if (!(c0 >= 0 && c0 < nv && c1 >= 0 && c1 < nv && c2 >= 0 && c2 < nv)) throw new ZypError(MSG_DAMAGED);
    faces[3 * i] = c0;
    faces[3 * i + 1] = c1;
    faces[3 * i + 2] = c2;
    p0 = c0; p1 = c1; p2 = c2;
  }
  at.i = i; at.o = o + base; at.p0 = p0; at.p1 = p1; at.p2 = p2;
}

/**
 * Decodes the bytes of a .zyp file: the vertex table (x, y, z a vertex, bit
 * for bit), the corner indices of every facet and the STL header text (up to
 * its first zero byte), as the program's library and Python module give them.
 * Throws ZypError with the program's message for a file it refuses.
 */
export function decodeZyp(input) {
  const bytes = asBytes(input);
  const L = layout(bytes);
  const words = new Uint32Array(3 * L.nVertices);
  decodeVertices(bytes, L.nVertices, words);
  const faces = new Uint32Array(3 * L.nFacets);
  decodeFacets(bytes, L, faces);
  const header = L.head.slice(38, 38 + L.textLength);
  return { vertices: new Float32Array(words.buffer), faces, header };
}

function checkedMesh(mesh) {
  const { vertices, faces } = mesh;
  if (!(vertices instanceof Float32Array) || !(faces instanceof Uint32Array) || faces.length % 3 !== 0 ||
      vertices.length % 3 !== 0)
    throw new TypeError('a mesh holds vertices as a Float32Array and faces as a Uint32Array, three a row');
  const nv = vertices.length / 3;
  for (let k = 0; k < faces.length; ++k) if (faces[k] >= nv) throw new RangeError('a corner index beyond the vertices');
  return { words: new Uint32Array(vertices.buffer, vertices.byteOffset, vertices.length), faces };
}

/**
 * The corner positions and normals of every facet, three corners a facet,
 * as float values: the normals are those of the program's unpacked STL, one
 * a facet, or one a corner (the facet's, three times) with perCorner, as a
 * renderer takes them. Corners that are not finite take the normal's careful
 * path, bit for bit.
 */
export function expandFacets(mesh, { perCorner = false } = {}) {
  const { words, faces } = checkedMesh(mesh);
  const v = new Float32Array(words.buffer, words.byteOffset, words.length);
  const n = faces.length / 3;
  const positions = new Float32Array(9 * n);
  const normals = new Float32Array((perCorner ? 9 : 3) * n);
  const normalWords = new Uint32Array(normals.buffer);
  const posWords = new Uint32Array(positions.buffer);
  const c = new Uint32Array(9);
  const step = perCorner ? 9 : 3;
  for (let i = 0, f = 0, p = 0, q = 0; i < n; ++i, f += 3, p += 9, q += step) {
    const a = 3 * faces[f], b = 3 * faces[f + 1], d = 3 * faces[f + 2];
    posWords[p] = words[a]; posWords[p + 1] = words[a + 1]; posWords[p + 2] = words[a + 2];
    posWords[p + 3] = words[b]; posWords[p + 4] = words[b + 1]; posWords[p + 5] = words[b + 2];
    posWords[p + 6] = words[d]; posWords[p + 7] = words[d + 1]; posWords[p + 8] = words[d + 2];
    const x0 = v[a], y0 = v[a + 1], z0 = v[a + 2], x1 = v[b], y1 = v[b + 1], z1 = v[b + 2];
    const x2 = v[d], y2 = v[d + 1], z2 = v[d + 2];
    if (!unitNormalInto(x0, y0, z0, x1, y1, z1, x2, y2, z2, normals, q)) {
      for (let k = 0; k < 9; ++k) c[k] = posWords[p + k];
      facetNormalBits(c, normalWords, q);
    }
    if (perCorner) {
      normalWords[q + 3] = normalWords[q + 6] = normalWords[q];
      normalWords[q + 4] = normalWords[q + 7] = normalWords[q + 1];
      normalWords[q + 5] = normalWords[q + 8] = normalWords[q + 2];
    }
  }
  return { positions, normals };
}

/**
 * The binary STL file that the program's unpack writes for this mesh: the
 * header text zero-filled to 80 bytes, the facet count, and every facet with
 * its normal recomputed from its corners and attribute 0.
 */
export function toStl(mesh) {
  const { words, faces } = checkedMesh(mesh);
  const v = new Float32Array(words.buffer, words.byteOffset, words.length);
  const n = faces.length / 3;
  const out = new Uint8Array(84 + STL_RECORD * n);
  const header = mesh.header ?? new Uint8Array(0);
  out.set(header.subarray(0, Math.min(header.length, STL_HEADER)));
  const view = new DataView(out.buffer);
  view.setUint32(80, n, true);
  const normal = new Float32Array(3);
  const normalWords = new Uint32Array(normal.buffer);
  const c = new Uint32Array(9);
  for (let i = 0, f = 0, o = 84; i < n; ++i, f += 3, o += STL_RECORD) {
    const a = 3 * faces[f], b = 3 * faces[f + 1], d = 3 * faces[f + 2];
    c[0] = words[a]; c[1] = words[a + 1]; c[2] = words[a + 2];
    c[3] = words[b]; c[4] = words[b + 1]; c[5] = words[b + 2];
    c[6] = words[d]; c[7] = words[d + 1]; c[8] = words[d + 2];
    if (!unitNormalInto(v[a], v[a + 1], v[a + 2], v[b], v[b + 1], v[b + 2], v[d], v[d + 1], v[d + 2], normal, 0))
      facetNormalBits(c, normalWords, 0);
    for (let k = 0; k < 3; ++k) view.setUint32(o + 4 * k, normalWords[k], true);
    for (let k = 0; k < 9; ++k) view.setUint32(o + 12 + 4 * k, c[k], true);
  }
  return out;
}
