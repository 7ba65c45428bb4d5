// ASCII STL read as the program reads it before packing: the first line
// must begin with the word "solid", whose rest is the header; then facets of
// "facet normal nx ny nz", "outer loop", three "vertex x y z", "endloop" and
// "endfacet", keywords in any case, read word by word ("%s") and number by
// number ("%f": the longest prefix that forms a number, correctly rounded to
// a float). "endsolid" (or "end solid") ends a solid, and another may follow
// on the next line. A syntax error after more than 10 facets keeps them.

import { ZypError } from './zyntrax.js';

const isSpace = (c) => c === 32 || (c >= 9 && c <= 13);
const lower = (c) => (c >= 65 && c <= 90 ? c + 32 : c);
const isDigit = (c) => c >= 48 && c <= 57;
const END = -1;

// A word as the program compares and shows it: up to its first zero byte.
function wordText(bytes, from, to) {
  let s = '';
  for (let k = from; k < to && bytes[k] !== 0; ++k) s += String.fromCharCode(bytes[k]);
  return s;
}

const f32 = new Float32Array(1);
const u32 = new Uint32Array(f32.buffer);
const f64 = new Float64Array(1);
const u64 = new BigUint64Array(f64.buffer);

function floatBits(x) {
  f32[0] = x;
  return u32[0];
}

// The float nearest to the decimal text (digits, one point, an exponent): a
// double first, correctly rounded, then a float. That takes the float nearest
// to the text unless the double falls exactly halfway between two floats
// (2^128 counting as the float above the largest: beyond it lies infinity);
// the text is then compared with that point exactly.
function decimalToFloatBits(text) {
  const d = parseFloat(text);
  const f = Math.fround(d);
  if (f === d || !Number.isFinite(d)) return floatBits(f);
  const ad = Math.abs(d), af = Math.abs(f);
  const next = (x, step) => {
    u32[0] = floatBits(x) + step;
    return u32[0] === 0x7f800000 ? 2 ** 128 : f32[0];
  };
  // The magnitudes of the floats below and above d.
  let below, above;
  if (af === Infinity) [below, above] = [next(2 ** 127, 0x7fffff), 2 ** 128];
  else if (af < ad) [below, above] = [af, next(af, 1)];
  else [below, above] = [next(af, -1), af];
  if (ad - below !== above - ad) return floatBits(f);
  // d is halfway: compare the text with it exactly.
  const m = /^[+-]?(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d+))?/.exec(text);
  const digits = BigInt((m[1] || '') + (m[2] || '') || '0');
  const exp10 = (m[3] ? parseInt(m[3], 10) : 0) - (m[2] || '').length;
  f64[0] = ad;
  const bits = u64[0];
  const e2raw = Number((bits >> 52n) & 0x7ffn);
  const mant = e2raw === 0 ? (bits & 0xfffffffffffffn) : (bits & 0xfffffffffffffn) | (1n << 52n);
  const e2 = (e2raw === 0 ? 1 : e2raw) - 1075;
  // text = digits * 10^exp10 against d = mant * 2^e2
  let lhs = digits, rhs = mant;
  if (exp10 >= 0) lhs *= 10n ** BigInt(exp10); else rhs *= 10n ** BigInt(-exp10);
  if (e2 >= 0) rhs <<= BigInt(e2); else lhs <<= BigInt(-e2);
  let magnitude;
  if (lhs > rhs) magnitude = above;
  else if (lhs < rhs) magnitude = below;
  else magnitude = above === 2 ** 128 || (floatBits(above) & 1) === 0 ? above : below; // ties to even
  if (magnitude === 2 ** 128) magnitude = Infinity;
  return floatBits(d < 0 ? -magnitude : magnitude);
}

const POWERS = [1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10];

const isHexLetter = (c) => lower(c) >= 97 && lower(c) <= 102;

// A hexadecimal number as strtof takes it: its longest prefix that is one
// ("0x" with no digit behind it is the number 0), correctly rounded.
function hexToFloatBits(text) {
  const m = /^([+-]?)0[xX]([0-9a-fA-F]*)(?:\.([0-9a-fA-F]*))?(?:[pP]([+-]?\d+))?/.exec(text);
  const negative = m[1] === '-';
  const int = m[2], frac = m[3] ?? '';
  if (int.length + frac.length === 0) return negative ? 0x80000000 : 0;
  let mant = BigInt(`0x${int}${frac}`);
  let exp = (m[4] !== undefined ? Number(m[4]) : 0) - 4 * frac.length;
  // 53 bits at most, the bits dropped kept as one sticky bit below the
  // float's precision: the double is then exact, and its float correct.
  const bits = mant.toString(2).length;
  if (bits > 53) {
    const drop = BigInt(bits - 53);
    const sticky = (mant & ((1n << drop) - 1n)) !== 0n ? 1n : 0n;
    mant = (mant >> drop) | sticky;
    exp += bits - 53;
  }
  const value = Math.fround(Number(mant) * 2 ** Math.max(exp, -1100));
  return floatBits(negative ? -value : value);
}

class Scanner {
  constructor(bytes) {
    this.b = bytes;
    this.pos = 0;
  }

  get() {
    return this.pos < this.b.length ? this.b[this.pos++] : END;
  }

  peek() {
    return this.pos < this.b.length ? this.b[this.pos] : END;
  }

  unget() {
    --this.pos;
  }

  skipSpace() {
    while (this.pos < this.b.length && isSpace(this.b[this.pos])) ++this.pos;
  }

  skipLine() {
    for (let c = this.get(); c !== END && c !== 10 && c !== 13; c = this.get()) { /* on */ }
  }

  // "%s": the word, or null at the end of the input.
  word() {
    this.skipSpace();
    if (this.pos >= this.b.length) return null;
    const from = this.pos;
    while (this.pos < this.b.length && !isSpace(this.b[this.pos])) ++this.pos;
    return wordText(this.b, from, this.pos);
  }

  // The common short decimal ("-1.234567e+01") followed by white space or
  // the end: a significand of at most 2^24 and a power of ten of at most
  // 10^10 are exact floats, so one float multiplication or division (a
  // double one, rounded to float) rounds it correctly. Its bits, the input
  // moved behind it; -1, nothing moved, for anything else.
  shortDecimal() {
    const b = this.b, last = b.length;
    let p = this.pos;
    const negative = p < last && b[p] === 45;
    if (p < last && (b[p] === 45 || b[p] === 43)) ++p;
    let w = 0, scale = 0, digits = 0, dot = false;
    for (; p < last; ++p) {
      const c = b[p];
      if (c >= 48 && c <= 57) {
        if (w > 16777216) return -1;
        w = w * 10 + (c - 48);
        if (dot) --scale;
        ++digits;
      } else if (c === 46 && !dot) {
        dot = true;
      } else {
        break;
      }
    }
    if (digits === 0 || w > 16777216) return -1;
    if (p < last && (b[p] === 101 || b[p] === 69)) {
      if (++p === last) return -1;
      const down = b[p] === 45;
      if ((b[p] === 45 || b[p] === 43) && ++p === last) return -1;
      if (!(b[p] >= 48 && b[p] <= 57)) return -1;
      let exponent = 0;
      for (; p < last && b[p] >= 48 && b[p] <= 57; ++p) {
        if (exponent >= 1000) return -1;
        exponent = exponent * 10 + (b[p] - 48);
      }
      scale += down ? -exponent : exponent;
    }
    if (p < last && !isSpace(b[p])) return -1;
    let value = w;
    if (w !== 0) {
      if (scale < -10 || scale > 10) return -1;
      value = Math.fround(scale < 0 ? w / POWERS[-scale] : w * POWERS[scale]);
    }
    this.pos = p;
    return floatBits(negative ? -value : value);
  }

  // The letters of rest; a mismatch is consumed, as the C library consumes it.
  letters(rest) {
    for (const ch of rest) {
      const c = this.get();
      if (c === END || lower(c) !== ch.charCodeAt(0)) return false;
    }
    return true;
  }

  // "%f": { r: 1, bits } for a number, r = 0 on a matching failure (what
  // the C library consumes consumed), r = -1 at the end of the input.
  float() {
    this.skipSpace();
    const fast = this.shortDecimal();
    if (fast >= 0) return { r: 1, bits: fast };
    const start = this.pos;
    let c = this.get();
    if (c === END) return { r: -1 };
    let n = 0, last = 0, sign = 0;
    const take = (ch) => { ++n; last = lower(ch); };
    if (c === 45 || c === 43) {
      take(c);
      sign = 1;
      c = this.get();
      if (c === END) return { r: 0 };
    }
    const negative = this.b[start] === 45;
    if (lower(c) === 110 || lower(c) === 105) { // nan, inf, infinity
      let ok;
      if (lower(c) === 110) ok = this.letters('an');
      else if (!this.letters('nf')) ok = false;
      else {
        ok = true;
        const d = this.get();
        if (lower(d) === 105) ok = this.letters('nity');
        else if (d !== END) this.unget();
      }
      if (!ok) return { r: 0 };
      const nan = lower(c) === 110;
      return { r: 1, bits: nan ? (negative ? 0xffc00000 : 0x7fc00000) : (negative ? 0xff800000 : 0x7f800000) };
    }
    let gotDigit = false;
    let hex = false;
    if (c === 48) {
      take(c);
      c = this.get();
      if (lower(c) === 120) {
        take(c);
        hex = true;
        c = this.get();
      } else {
        gotDigit = true;
      }
    }
    const expChar = hex ? 112 : 101;
    let gotDot = false, gotExp = false;
    while (c !== END) {
      if (isDigit(c) || (hex && !gotExp && isHexLetter(c))) {
        take(c);
        gotDigit = true;
      } else if (gotExp && last === expChar && (c === 45 || c === 43)) {
        take(c);
      } else if (gotDigit && !gotExp && lower(c) === expChar) {
        take(c);
        gotExp = true;
        gotDot = true;
      } else if (!gotDot && c === 46) {
        take(c);
        gotDot = true;
      } else {
        this.unget();
        break;
      }
      c = this.get();
    }
    if (n === sign || (hex && n === sign + 2)) return { r: 0 };
    const text = wordText(this.b, start, this.pos);
    if (hex) return { r: 1, bits: hexToFloatBits(text) };
    if (!/^[+-]?(\d+\.?\d*|\.\d+)/.test(text)) return { r: 0 }; // strtof takes nothing
    return { r: 1, bits: decimalToFloatBits(text.replace(/^\+/, '')) };
  }
}

const is = (word, keyword) => word !== null && word.toLowerCase() === keyword;

/**
 * The facets of an ASCII STL file as the program converts them: corner
 * words, stored normals and the header text, or a ZypError with the
 * program's message when the program would not pack it. note says when a
 * syntax error ended the text after more than 10 facets.
 */
export function readAsciiStl(bytes, name = 'file.stl') {
  const s = new Scanner(bytes);
  // The first line, from its first word on; a carriage return before a line
  // feed is dropped.
  s.skipSpace();
  const line = [];
  for (let c = s.get(); c !== END; c = s.get()) {
    if (c === 13 && s.peek() === 10) continue;
    line.push(c);
    if (c === 10 || c === 13) break;
  }
  let wordLength = 0;
  // The line is a C string: its word ends at white space or a zero byte.
  while (wordLength < line.length && line[wordLength] !== 0 && !isSpace(line[wordLength])) ++wordLength;
  if (wordLength !== 5 || wordText(line, 0, 5).toLowerCase() !== 'solid') throw new ZypError('Nontext STL file');
  const headerBytes = [];
  for (let k = 5; k < line.length && k < 85 && line[k] !== 0; ++k) headerBytes.push(line[k]);

  const corners = [];
  const normals = [];
  const record = new Uint32Array(12); // kept from facet to facet, as the program keeps it
  let first = wordText(line, 0, line.length); // the first-word buffer holds the first line at first
  let second = '';
  let n = 0;
  const numbers = (at, count) => {
    for (let k = 0; k < count; ++k) {
      const v = s.float();
      if (v.r !== 1) return k;
      record[at + k] = v.bits;
    }
    return count;
  };
  let error = false;
  outer: for (;;) {
    // The facet head, or the end of a solid in its place.
    for (;;) {
      let head;
      const behind = [-1, -1];
      let w = s.word();
      if (w === null) head = -1;
      else {
        first = w;
        behind[0] = s.pos;
        w = s.word();
        if (w === null) head = 1;
        else {
          second = w;
          behind[1] = s.pos;
          head = 2 + numbers(0, 3);
        }
      }
      if (head === 5) {
        if (is(first, 'facet') && is(second, 'normal')) break;
        error = true;
        break outer;
      }
      let behindEnd = -1;
      if (head >= 1 && is(first, 'endsolid')) behindEnd = behind[0];
      else if (head >= 1 && is(first, 'end') && is(second, 'solid')) behindEnd = head >= 2 ? behind[1] : behind[0];
      if (behindEnd < 0) {
        error = true;
        break outer;
      }
      s.pos = behindEnd;
      s.skipLine();
      w = s.word();
      if (w !== null) first = w;
      if (w === null || !is(first, 'solid')) break outer;
      s.skipLine();
    }
    let w = s.word();
    if (w === null) { error = true; break; }
    first = w;
    w = s.word();
    if (w === null) { error = true; break; }
    second = w;
    if (!is(first, 'outer') || !is(second, 'loop')) { error = true; break; }
    for (let k = 0; k < 3; ++k) {
      w = s.word();
      if (w === null) { error = true; break outer; }
      first = w;
      if (numbers(3 + 3 * k, 3) !== 3 || !is(first, 'vertex')) { error = true; break outer; }
    }
    for (const keyword of ['endloop', 'endfacet']) {
      w = s.word();
      if (w === null) { error = true; break outer; }
      first = w;
      if (!is(first, keyword)) { error = true; break outer; }
    }
    for (let k = 0; k < 3; ++k) normals.push(record[k]);
    for (let k = 3; k < 12; ++k) corners.push(record[k]);
    ++n;
  }
  let note = '';
  if (error) {
    const message = `Error in file ${name} >${first}<`;
    if (n <= 10) throw new ZypError(message);
    note = `${message}; first ${n} facets read`;
  }
  return {
    corners: Uint32Array.from(corners),
    normals: new Float32Array(Uint32Array.from(normals).buffer),
    header: Uint8Array.from(headerBytes),
    note,
  };
}
