// What the program finds wrong in a mesh when it packs it, counted as it
// counts: every facet's stored normal checked against its corners, and each
// facet against the facet before it for a shared edge run the same way. Plus
// the open edges, edges of one facet only, which the program does not count.
//
// Works on triangle soup as a binary STL file holds it (corner words and the
// stored normals); corners are welded as the program welds them: equal when
// x, y and z compare equal as floats (+0.0 and -0.0 are one), never when one
// holds a NaN.

import { checkNormalWords, NORMAL_OK, NORMAL_REVERSED, NORMAL_DEGENERATE } from './normal.js';
import { ZypError, MSG_INVALID, decodeZyp, expandFacets, toStl } from './zyntrax.js';
import { readAsciiStl } from './stl.js';

// Kinds of a facet, for colouring.
export const FACET_SOUND = 0;
export const FACET_INVALID_NORMAL = 1;
export const FACET_DEGENERATED = 2;
export const FACET_OTHER_NORMAL = 3;
export const FACET_ORIENTATION = 4;

function isNanWord(w) {
  return (w & 0x7fffffff) > 0x7f800000;
}

function canonical(w) {
  return w === 0x80000000 ? 0 : w;
}

// Vertex ids of every corner (first seen first), the vertex table (each
// vertex as its first corner has it, -0.0 or +0.0 as it came first) and its
// length, which is the vertex count the program prints.
export function weldCorners(corners) {
  const nCorners = corners.length / 3;
  const ids = new Int32Array(nCorners);
  let slots = 1;
  while (slots < 2 * nCorners) slots <<= 1;
  const table = new Int32Array(slots); // id + 1, 0 = free
  const words = new Uint32Array(corners.length);
  const mask = slots - 1;
  let n = 0;
  for (let c = 0; c < nCorners; ++c) {
    const x0 = corners[3 * c], y0 = corners[3 * c + 1], z0 = corners[3 * c + 2];
    const x = canonical(x0), y = canonical(y0), z = canonical(z0);
    if (isNanWord(x) || isNanWord(y) || isNanWord(z)) {
      words[3 * n] = x0; words[3 * n + 1] = y0; words[3 * n + 2] = z0;
      ids[c] = n++;
      continue;
    }
    let h = Math.imul(x, 0x9e3779b1) ^ Math.imul(y ^ (y >>> 15), 0x85ebca77) ^ Math.imul(z ^ (z >>> 13), 0xc2b2ae3d);
    h ^= h >>> 16;
    let s = h & mask;
    for (;;) {
      const t = table[s];
      if (t === 0) {
        words[3 * n] = x0; words[3 * n + 1] = y0; words[3 * n + 2] = z0;
        table[s] = n + 1;
        ids[c] = n++;
        break;
      }
      const k = 3 * (t - 1);
      if (canonical(words[k]) === x && canonical(words[k + 1]) === y && canonical(words[k + 2]) === z) {
        ids[c] = t - 1;
        break;
      }
      s = (s + 1) & mask;
    }
  }
  return { ids, nVertices: n, vertexWords: words.slice(0, 3 * n) };
}

// The program's link code of facet cur after prev (indices), prev's corner
// 0 hidden when prev is linked: 0 when they share no edge, -1 when the first
// shared edge found runs the same way in both (an orientation defect), else
// a positive code, 1 + 2A + 8B: corner A of cur is corner B + 1 of prev,
// corner A + 1 is corner B.
function linkCode(p0, p1, p2, c0, c1, c2) {
  const p = [p0, p1, p2];
  const c = [c0, c1, c2];
  for (let j = 0; j < 3; ++j)
    for (let k = 0; k < 3; ++k) {
      if (p[k] !== c[j]) continue;
      for (let dj = 1; dj <= 2; ++dj) {
        const jj = (j + dj) % 3;
        for (let dk = 1; dk <= 2; ++dk) {
          const kk = (k + dk) % 3;
          if (p[kk] !== c[jj]) continue;
          if ((dj === 1) === (dk === 1)) return -1;
          const a = dj === 1 ? j : jj;
          const b = dk === 1 ? k : kk;
          return 1 + 2 * a + 8 * b;
        }
      }
    }
  return 0;
}

// The summary lines as the program prints them after packing.
export function summaryText(d) {
  if (d.total === 0) return '';
  let s = `Total errors in STL: ${d.total}`;
  if (d.invalidNormal) s += `\n\tInvalid normal direction: ${d.invalidNormal}`;
  if (d.degenerated) s += `\n\tDegenerated facets: ${d.degenerated}`;
  if (d.otherNormal) s += `\n\tOther normal's errors: ${d.otherNormal}`;
  if (d.mutualOrientation) s += `\n\tFacet's mutial orientation: ${d.mutualOrientation}`;
  return s;
}

/**
 * The defects of a triangle soup: corners (Uint32Array, nine words a facet),
 * stored normals (Float32Array, three a facet). Gives the program's counts,
 * the kind of every facet, the welded vertex count and the open edges.
 */
export function analyzeSoup(corners, normals) {
  const n = normals.length / 3;
  const { ids, nVertices, vertexWords } = weldCorners(corners);
  const kinds = new Uint8Array(n);
  const d = { total: 0, invalidNormal: 0, degenerated: 0, otherNormal: 0, mutualOrientation: 0 };
  const c = new Uint32Array(9);
  const stored = [0, 0, 0];
  const links = new Int8Array(n);
  let prevLinked = false;
  for (let i = 0; i < n; ++i) {
    const a = ids[3 * i], b = ids[3 * i + 1], e = ids[3 * i + 2];
    if (i > 0) {
      const code = linkCode(prevLinked ? -1 : ids[3 * i - 3], ids[3 * i - 2], ids[3 * i - 1], a, b, e);
      links[i] = code;
      prevLinked = code > 0;
      if (code < 0) {
        ++d.total;
        ++d.mutualOrientation;
        kinds[i] = FACET_ORIENTATION;
      }
    }
    // The corners as welded, as the program checks them.
    for (let k = 0; k < 3; ++k) {
      c[3 * k] = vertexWords[3 * ids[3 * i + k]];
      c[3 * k + 1] = vertexWords[3 * ids[3 * i + k] + 1];
      c[3 * k + 2] = vertexWords[3 * ids[3 * i + k] + 2];
    }
    stored[0] = normals[3 * i]; stored[1] = normals[3 * i + 1]; stored[2] = normals[3 * i + 2];
    const r = checkNormalWords(c, stored);
    if (r !== NORMAL_OK) {
      ++d.total;
      if (r === NORMAL_REVERSED) { ++d.invalidNormal; kinds[i] = FACET_INVALID_NORMAL; }
      else if (r === NORMAL_DEGENERATE) { ++d.degenerated; kinds[i] = FACET_DEGENERATED; }
      else { ++d.otherNormal; kinds[i] = FACET_OTHER_NORMAL; }
    }
  }
  const open = openEdges(ids, n, nVertices);
  return { nFacets: n, nVertices, defects: d, summary: summaryText(d), kinds, ...open,
           packedBytes: packedLength(ids, vertexWords, nVertices, links),
           welded: { vertices: new Float32Array(vertexWords.buffer), faces: new Uint32Array(ids.buffer) } };
}

// The sort key of a coordinate, as the program orders its vertex table:
// floats in ascending order, -0.0 as +0.0, every NaN last.
function orderKey(w) {
  if ((w & 0x7fffffff) > 0x7f800000) return 0xffffffff;
  if (w === 0x80000000) w = 0;
  return (w & 0x80000000) !== 0 ? ~w >>> 0 : (w | 0x80000000) >>> 0;
}

function bitLength(v) {
  let n = 1;
  for (let u = v >>> 1; u !== 0; u >>>= 1) ++n;
  return n;
}

// The length of the .zyp file the program writes for this mesh: its vertex
// table in ascending (x, y, z) order (equal keys, which only NaN corners
// have, in the order first seen), the differences of the corner indices in
// that order, their ranges and widths, and each facet's record by its link.
function packedLength(ids, words, nVertices, links) {
  const n = links.length;
  const keys = new Uint32Array(words.length);
  for (let k = 0; k < words.length; ++k) keys[k] = orderKey(words[k]);
  const order = new Uint32Array(nVertices).map((_, k) => k);
  order.sort((a, b) => keys[3 * a] - keys[3 * b] || keys[3 * a + 1] - keys[3 * b + 1] ||
    keys[3 * a + 2] - keys[3 * b + 2] || a - b);
  const index = new Int32Array(nVertices);
  for (let r = 0; r < nVertices; ++r) index[order[r]] = r;
  const lo = [0, 0, 0], hi = [0, 0, 0], any = [false, false, false];
  const add = (k, d) => {
    if (!any[k] || d < lo[k]) lo[k] = d;
    if (!any[k] || d > hi[k]) hi[k] = d;
    any[k] = true;
  };
  for (let i = 0; i < n; ++i) {
    const c0 = index[ids[3 * i]], c1 = index[ids[3 * i + 1]], c2 = index[ids[3 * i + 2]];
    if (i > 0) add(0, c0 - index[ids[3 * i - 3]]);
    add(1, c1 - c0);
    add(2, c2 - c1);
  }
  const indexBits = bitLength(nVertices);
  const width = [0, 1, 2].map((k) => Math.min(bitLength(hi[k] - lo[k] + 1), indexBits));
  let length = 118 + 12 * nVertices + Math.ceil(n / 8);
  if (n > 0) length += (indexBits + width[1] + width[2] + 7) >> 3;
  const fullLen = (width[0] + width[1] + width[2] + 7) >> 3;
  for (let i = 1; i < n; ++i) {
    const code = links[i];
    length += code > 0 ? (4 + width[((((code - 1) >> 1) & 3) + 2) % 3] + 7) >> 3 : fullLen;
  }
  return length;
}

// Edges (undirected, between two different vertices) that one facet only
// has: the edges grouped by their lower vertex, and counted within a group
// by their higher one.
function openEdges(ids, n, nVertices) {
  const start = new Int32Array(nVertices + 1);
  for (let e = 0; e < 3 * n; ++e) {
    const u = ids[e], v = ids[e % 3 === 2 ? e - 2 : e + 1];
    if (u !== v) ++start[(u < v ? u : v) + 1];
  }
  for (let a = 0; a < nVertices; ++a) start[a + 1] += start[a];
  const fill = start.slice(0, nVertices);
  const edgeOf = new Int32Array(start[nVertices]); // the edge from corner e % 3 to the next, of facet e / 3
  for (let e = 0; e < 3 * n; ++e) {
    const u = ids[e], v = ids[e % 3 === 2 ? e - 2 : e + 1];
    if (u !== v) edgeOf[fill[u < v ? u : v]++] = e;
  }
  const higher = (e) => { const u = ids[e], v = ids[e % 3 === 2 ? e - 2 : e + 1]; return u < v ? v : u; };
  const seenIn = new Int32Array(nVertices).fill(-1);
  const count = new Int32Array(nVertices);
  const facets = new Uint8Array(n);
  const list = [];
  for (let a = 0; a < nVertices; ++a) {
    for (let j = start[a]; j < start[a + 1]; ++j) {
      const b = higher(edgeOf[j]);
      if (seenIn[b] !== a) { seenIn[b] = a; count[b] = 0; }
      ++count[b];
    }
    for (let j = start[a]; j < start[a + 1]; ++j)
      if (count[higher(edgeOf[j])] === 1) list.push(edgeOf[j]);
  }
  // In facet order.
  const open = Int32Array.from(list).sort();
  const edges = new Int32Array(2 * open.length); // facet and corner k of each
  open.forEach((e, j) => {
    edges[2 * j] = (e / 3) | 0;
    edges[2 * j + 1] = e % 3;
    facets[(e / 3) | 0] = 1;
  });
  return { openEdges: open.length, openEdgeList: edges, openEdgeFacets: facets };
}

/**
 * Reads a binary STL file as the program reads one: the 80-byte header, the
 * count, and the records that are there (no more than the count). Gives the
 * corner words, the stored normals and the header text up to its first zero;
 * throws the program's message (with the file's name) when it reads none.
 */
export function readBinaryStl(input, name = 'file.stl') {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  if (bytes.length < 80) throw new ZypError(`Read error${name}`);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const count = bytes.length >= 84 ? view.getInt32(80, true) : 0;
  if (count < 0) throw new ZypError(`Error #50 ${name}`);
  const n = Math.min(count, Math.floor(Math.max(0, bytes.length - 84) / 50));
  if (n === 0 && count > 0) throw new ZypError(`Read error${name}`);
  const corners = new Uint32Array(9 * n);
  const normals = new Float32Array(3 * n);
  const normalWords = new Uint32Array(normals.buffer);
  for (let i = 0, o = 84; i < n; ++i, o += 50) {
    for (let k = 0; k < 3; ++k) normalWords[3 * i + k] = view.getUint32(o + 4 * k, true);
    for (let k = 0; k < 9; ++k) corners[9 * i + k] = view.getUint32(o + 12 + 4 * k, true);
  }
  let textLength = 0;
  while (textLength < 80 && bytes[textLength] !== 0) ++textLength;
  const note = n < count ? `Number of facets: must be ${count}, actual ${n}` : '';
  return { corners, normals, header: bytes.slice(0, textLength), count, nRead: n, note };
}

// Whether the program would take these bytes for ASCII STL: the first word
// is "solid" (any case) and the length does not fit the count as binary.
export function looksLikeAsciiStl(bytes) {
  let i = 0;
  const blank = (ch) => ch === 32 || (ch >= 9 && ch <= 13);
  while (i < bytes.length && blank(bytes[i])) ++i;
  let word = '';
  while (i < bytes.length && word.length < 70 && !blank(bytes[i])) word += String.fromCharCode(bytes[i++]);
  // Compared as a C string: up to its first zero byte.
  if (word.split('\0')[0].toLowerCase() !== 'solid') return false;
  if (bytes.length >= 84) {
    const count = new DataView(bytes.buffer, bytes.byteOffset, 84).getUint32(80, true);
    const least = 84 + 50 * count;
    if (bytes.length >= least && bytes.length < least + 50) return false;
  }
  return true;
}

/**
 * The share a .zyp of length bytes has against 50 bytes a facet, as the
 * program prints it after packing: "%.1f%%", whose ties (only quarters are
 * exact) go to the even digit.
 */
export function packedShare(bytes, nFacets) {
  const x = (bytes * 100) / (nFacets * 50);
  const tenth = x * 10;
  if (Number.isInteger(x * 4) && !Number.isInteger(tenth)) {
    const down = Math.floor(tenth);
    return `${((down % 2 === 0 ? down : down + 1) / 10).toFixed(1)}%`;
  }
  return `${x.toFixed(1)}%`;
}

/**
 * The bytes of the program's unpack after it packs this mesh file: the
 * welded corners, the header text, the normals recomputed.
 */
export function unpackedStl(opened) {
  if (opened.kind === 'zyp') return toStl(opened.mesh);
  return toStl({ ...opened.analysis.welded, header: opened.header });
}

/**
 * A mesh file of either kind, as the viewer shows it: the soup, the stored
 * normals (for a .zyp file the recomputed ones: it keeps no others; an
 * ASCII STL file read as the program reads it, name in its messages), the
 * analysis, and what "save as STL" writes.
 */
export function openMesh(bytes, name = 'file.stl') {
  const isZyp = bytes.length >= 7 && String.fromCharCode(...bytes.subarray(0, 7)) === 'QUARVEL';
  if (isZyp) {
    const mesh = decodeZyp(bytes);
    const { positions, normals } = expandFacets(mesh);
    const corners = new Uint32Array(positions.buffer);
    return { kind: 'zyp', mesh, positions, normals, corners, header: mesh.header, fileVertices: mesh.vertices.length / 3,
             analysis: analyzeSoup(corners, normals) };
  }
  const ascii = looksLikeAsciiStl(bytes);
  const stl = ascii ? readAsciiStl(bytes, name) : readBinaryStl(bytes, name);
  const positions = new Float32Array(stl.corners.buffer);
  return { kind: 'stl', ascii, positions, normals: stl.normals, corners: stl.corners, header: stl.header, stl,
           analysis: analyzeSoup(stl.corners, stl.normals) };
}

export { MSG_INVALID };
