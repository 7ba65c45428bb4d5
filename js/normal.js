// The unit normal of a facet from its corners in winding order, computed with
// the very operations of the program (packed/facet_normal.cpp), so that every
// bit of every normal agrees with its unpacked STL files.
//
// Corners come as raw float32 bit patterns. Where every corner is finite the
// arithmetic is plain IEEE double arithmetic, which JavaScript numbers give
// exactly (no fused multiply-add, round to nearest). Where a corner holds a
// NaN or an infinity, NaN payloads matter: JavaScript does not keep them, so
// that path carries each NaN as its 64-bit pattern and applies the program's
// rules: of two NaN operands the first as written is kept, a NaN made from
// numbers (inf - inf, 0 * inf) is 0xFFF8000000000000, and conversions between
// float and double keep the payload and set the quiet bit.

const DEGENERATE_LENGTH = Math.fround(1e-6);
const SHORT_NORMAL = 2e-5;
const MIN_COSINE = 0.6;
const TINY = 1e-20;

// Check results, as the program's FacetNormal returns them.
export const NORMAL_OK = 0;
export const NORMAL_REVERSED = 1;
export const NORMAL_DEGENERATE = 257;
export const NORMAL_P1_IS_P0 = 258;
export const NORMAL_P2_IS_P1 = 259;
export const NORMAL_P2_IS_P0 = 260;
export const NORMAL_DEVIATES = 275;

const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);

function floatOfBits(bits) {
  u32[0] = bits;
  return f32[0];
}

function isFiniteBits(bits) {
  return (bits & 0x7f800000) !== 0x7f800000;
}

// ---- the careful path: a value is a number, or a NaN held as { hi, lo }

function isNanBits(bits) {
  return (bits & 0x7fffffff) > 0x7f800000;
}

function doubleOfFloatBits(bits) {
  if (!isNanBits(bits)) return floatOfBits(bits);
  const mant = bits & 0x7fffff;
  return { hi: ((bits & 0x80000000) | 0x7ff80000 | (mant >>> 3)) >>> 0, lo: ((mant & 7) << 29) >>> 0 };
}

// float(x) as bits: a NaN keeps the top of its payload and the quiet bit.
function floatBitsOfDouble(x) {
  if (typeof x === 'object')
    return ((x.hi & 0x80000000) | 0x7fc00000 | ((x.hi & 0xfffff) << 3) | (x.lo >>> 29)) >>> 0;
  f32[0] = x;
  return u32[0];
}

const MADE_NAN = { hi: 0xfff80000, lo: 0 };

function careful(op) {
  return (a, b) => {
    if (typeof a === 'object') return a;
    if (typeof b === 'object') return b;
    const r = op(a, b);
    return r !== r ? MADE_NAN : r;
  };
}
const careSub = careful((a, b) => a - b);
const careMul = careful((a, b) => a * b);
const careAdd = careful((a, b) => a + b);
const careDiv = careful((a, b) => a / b);
const plainSub = (a, b) => a - b;
const plainMul = (a, b) => a * b;
const plainAdd = (a, b) => a + b;
const plainDiv = (a, b) => a / b;

function num(x) {
  return typeof x === 'object' ? NaN : x;
}

// What the corners give (the program's CornerNormal): code of coinciding
// corners or 0; otherwise the normal n (divided by its length when it has
// one), the length and whether the facet is degenerate.
function fromCornersWith(c, sub, mul, add, div, toDouble) {
  const p = new Array(9);
  for (let k = 0; k < 9; ++k) p[k] = toDouble(c[k]);
  const e1 = [sub(p[3], p[0]), sub(p[4], p[1]), sub(p[5], p[2])];
  const e2 = [sub(p[6], p[3]), sub(p[7], p[4]), sub(p[8], p[5])];
  const e3 = [sub(p[6], p[0]), sub(p[7], p[1]), sub(p[8], p[2])];
  const zero = (e) => Math.abs(num(e[0])) + Math.abs(num(e[1])) + Math.abs(num(e[2])) === 0;
  if (zero(e1)) return { coincide: NORMAL_P1_IS_P0 };
  if (zero(e2)) return { coincide: NORMAL_P2_IS_P1 };
  if (zero(e3)) return { coincide: NORMAL_P2_IS_P0 };
  const n = [
    sub(mul(e2[2], e1[1]), mul(e1[2], e2[1])),
    sub(mul(e1[2], e2[0]), mul(e2[2], e1[0])),
    sub(mul(e2[1], e1[0]), mul(e1[1], e2[0])),
  ];
  // sqrt keeps a NaN as it is.
  const sum = add(add(mul(n[0], n[0]), mul(n[1], n[1])), mul(n[2], n[2]));
  const length = typeof sum === 'object' ? sum : Math.sqrt(sum);
  const degenerate = num(length) < DEGENERATE_LENGTH;
  if (!degenerate || num(length) > 0) {
    for (let k = 0; k < 3; ++k) {
      n[k] = div(n[k], length);
      if (Math.abs(num(n[k])) < TINY) n[k] = 0;
    }
  }
  return { coincide: 0, n, length, degenerate };
}

// Corner words: c[0..8] = P0 x, y, z, P1 x, y, z, P2 x, y, z as uint32 bits.
function fromCorners(c) {
  for (let k = 0; k < 9; ++k)
    if (!isFiniteBits(c[k])) return fromCornersWith(c, careSub, careMul, careAdd, careDiv, doubleOfFloatBits);
  return fromCornersWith(c, plainSub, plainMul, plainAdd, plainDiv, floatOfBits);
}

function setFrom(r, out, at) {
  if (r.coincide !== 0) {
    out[at] = 0;
    out[at + 1] = 0;
    out[at + 2] = 0;
    return r.coincide;
  }
  if (r.degenerate && !(num(r.length) > 0)) {
    out[at] = 0;
    out[at + 1] = 0;
    out[at + 2] = 0x3f800000;
    return NORMAL_DEGENERATE;
  }
  for (let k = 0; k < 3; ++k) out[at + k] = floatBitsOfDouble(r.n[k]);
  return r.degenerate ? NORMAL_DEGENERATE : NORMAL_OK;
}

// The normal bits of a facet whose corner words are c, into out[at .. at+2]
// (a Uint32Array): the general path, for any corners.
export function facetNormalBits(c, out, at) {
  return setFrom(fromCorners(c), out, at);
}

// The program's check of a stored normal (three float values as numbers,
// any NaN: the check only compares) against the corners c.
export function checkNormal(c, stored) {
  const r = fromCorners(c);
  if (r.coincide !== 0) return r.coincide;
  if (r.degenerate) return NORMAL_DEGENERATE;
  const s = Math.sqrt(stored[0] * stored[0] + stored[1] * stored[1] + stored[2] * stored[2]);
  if (s < SHORT_NORMAL) return NORMAL_P1_IS_P0;
  const cos = (num(r.n[0]) * stored[0] + num(r.n[1]) * stored[1] + num(r.n[2]) * stored[2]) / s;
  if (Math.abs(cos) < MIN_COSINE) return NORMAL_DEVIATES;
  if (cos < 0) return NORMAL_REVERSED;
  return NORMAL_OK;
}

// checkNormal, without the general path's arrays where the cross product
// has a length above 0 and below infinity (see unitNormalInto: the corners
// then neither coincide nor hold a value that is not finite).
const corner = new Float32Array(9);
const cornerWords = new Uint32Array(corner.buffer);
export function checkNormalWords(c, stored) {
  cornerWords.set(c);
  const [x0, y0, z0, x1, y1, z1, x2, y2, z2] = corner;
  const e1x = x1 - x0, e1y = y1 - y0, e1z = z1 - z0;
  const e2x = x2 - x1, e2y = y2 - y1, e2z = z2 - z1;
  const nx = e2z * e1y - e1z * e2y;
  const ny = e1z * e2x - e2z * e1x;
  const nz = e2y * e1x - e1y * e2x;
  const length = Math.sqrt(nx * nx + ny * ny + nz * nz);
  if (!(length > 0 && length < Infinity)) return checkNormal(c, stored);
  if (length < DEGENERATE_LENGTH) return NORMAL_DEGENERATE;
  const s = Math.sqrt(stored[0] * stored[0] + stored[1] * stored[1] + stored[2] * stored[2]);
  if (s < SHORT_NORMAL) return NORMAL_P1_IS_P0;
  let ux = nx / length, uy = ny / length, uz = nz / length;
  if (Math.abs(ux) < TINY) ux = 0;
  if (Math.abs(uy) < TINY) uy = 0;
  if (Math.abs(uz) < TINY) uz = 0;
  const cos = (ux * stored[0] + uy * stored[1] + uz * stored[2]) / s;
  if (Math.abs(cos) < MIN_COSINE) return NORMAL_DEVIATES;
  if (cos < 0) return NORMAL_REVERSED;
  return NORMAL_OK;
}

// The fast path of the set mode, for corners given as numbers: when the
// cross product has a length above 0 and below infinity, writes the unit
// normal as float values into out[at .. at+2] (a Float32Array) and returns
// true. That is the set mode's result then: coinciding corners give a cross
// product of exactly 0, and a corner that is not finite gives a length that
// is not either (each coordinate enters two of its components). Otherwise
// returns false and writes nothing: facetNormalBits decides.
export function unitNormalInto(x0, y0, z0, x1, y1, z1, x2, y2, z2, out, at) {
  const e1x = x1 - x0, e1y = y1 - y0, e1z = z1 - z0;
  const e2x = x2 - x1, e2y = y2 - y1, e2z = z2 - z1;
  let nx = e2z * e1y - e1z * e2y;
  let ny = e1z * e2x - e2z * e1x;
  let nz = e2y * e1x - e1y * e2x;
  const length = Math.sqrt(nx * nx + ny * ny + nz * nz);
  if (!(length > 0 && length < Infinity)) return false;
  nx /= length;
  ny /= length;
  nz /= length;
  out[at] = Math.abs(nx) < TINY ? 0 : nx;
  out[at + 1] = Math.abs(ny) < TINY ? 0 : ny;
  out[at + 2] = Math.abs(nz) < TINY ? 0 : nz;
  return true;
}
