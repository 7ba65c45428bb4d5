// What the tests share: where the program and the real meshes are, a run of
// the program, and binary STL files made here.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const jsDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const repoRoot = path.resolve(jsDir, '..');

// The built program: ZYNTRAX_PROGRAM (CTest passes it), else build/zyntrax.
export function findProgram() {
  const candidates = [process.env.ZYNTRAX_PROGRAM, path.join(repoRoot, 'build', 'zyntrax')];
  return candidates.find((p) => p && fs.existsSync(p)) ?? null;
}

// The real meshes: ZYNTRAX_CORPUS when it is set, else ../shared/corpus
// beside the checkout.
export function findCorpus() {
  const candidates = process.env.ZYNTRAX_CORPUS ? [process.env.ZYNTRAX_CORPUS] : [path.join(repoRoot, '..', 'shared', 'corpus')];
  for (const c of candidates) {
    if (!c || !fs.existsSync(c)) continue;
    const dir = fs.existsSync(path.join(c, 'public')) ? path.join(c, 'public') : c;
    const files = fs.readdirSync(dir).filter((f) => /\.stl$/i.test(f)).sort();
    if (files.length > 0) return files.map((f) => path.join(dir, f));
  }
  return [];
}

export function scratchDir(name) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `zyntrax-js-${name}-`));
}

// Runs the program in cwd; stdout as bytes.
export function runProgram(program, args, cwd) {
  const r = spawnSync(program, args, { cwd, maxBuffer: 1 << 28 });
  if (r.error) throw r.error;
  return { stdout: r.stdout, status: r.status };
}

// The lines of the program's defect summary in its console text.
export function defectLines(consoleText) {
  return consoleText.split(/[\r\n]/).filter((l) => /^(Total errors in STL|\t(Invalid normal|Degenerated|Other normal|Facet's mutial))/.test(l));
}

// A binary STL file of facets given as 12 words each (normal, three corners;
// numbers or { bits } for exact patterns), with a header of up to 80 bytes.
export function binaryStl(facets, header = 'made by the tests') {
  const out = Buffer.alloc(84 + 50 * facets.length);
  const text = typeof header === 'string' ? Buffer.from(header, 'latin1') : Buffer.from(header);
  text.copy(out, 0, 0, Math.min(80, text.length));
  out.writeUInt32LE(facets.length, 80);
  facets.forEach((f, i) => {
    for (let k = 0; k < 12; ++k) {
      const x = f[k];
      if (typeof x === 'object') out.writeUInt32LE(x.bits >>> 0, 84 + 50 * i + 4 * k);
      else out.writeFloatLE(x, 84 + 50 * i + 4 * k);
    }
    out.writeUInt16LE(f.length > 12 ? f[12] : 0, 84 + 50 * i + 48);
  });
  return out;
}

// A small deterministic generator.
export function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A grid of n x m squares, two facets each, in strip order with good normals.
function grid(n, m) {
  const facets = [];
  for (let j = 0; j < m; ++j)
    for (let i = 0; i < n; ++i) {
      const p = (a, b) => [a * 0.5, b * 0.25, Math.sin(a + b) * 0.1];
      const [a, b, c, d] = [p(i, j), p(i + 1, j), p(i + 1, j + 1), p(i, j + 1)];
      facets.push([0, 0, 1, ...a, ...b, ...c], [0, 0, 1, ...a, ...c, ...d]);
    }
  return facets;
}

// The meshes the tests make: name -> STL bytes.
export function generatedMeshes() {
  const meshes = {};
  meshes.grid = binaryStl(grid(40, 30), 'solidgrid of 2400 facets');
  // Corners of every kind of float: NaNs with payloads, infinities, both
  // zeros, subnormals, the largest floats; normals of every check result.
  const nan = (bits) => ({ bits });
  const special = [
    [0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0],
    [0, 0, -1, 0, 0, 0, 1, 0, 0, 0, 1, 0],                 // reversed
    [1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0],                  // deviates
    [0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0],                  // short normal
    [0, 0, 1, 0, 0, 0, 1, 0, 0, 2, 0, 0],                  // degenerate
    [0, 0, 1, 0, 0, 0, 0.0001, 0, 0, 0, 0.0001, 0],        // degenerate by size
    [0, 0, 1, 1, 2, 3, 1, 2, 3, 4, 5, 6],                  // P1 = P0
    [0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 0, 0],                  // P2 = P1
    [0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0],                  // P2 = P0
    [0, 0, 1, -0, 0, -0, 1, -0, 0, 0, 1, -0],               // signed zeros
    [0, 0, 1, nan(0x7fc00001), 0, 0, 1, 0, 0, 0, 1, 0],
    [0, 0, 1, 0, nan(0xffa00005), 0, 1, nan(0x7f800001), 0, 0, 1, 0],
    [0, 0, 1, 0, 0, 0, Infinity, 0, 0, 0, 1, 0],
    [0, 0, 1, -Infinity, 0, 0, Infinity, 0, 0, 0, 1, 0],
    [0, 0, 1, Infinity, Infinity, 0, Infinity, 0, 1, 0, 1, Infinity],
    [0, 0, 1, 1e-45, 0, 0, 0, 1e-45, 0, 0, 0, 1e-45],
    [0, 0, 1, 3.4e38, -3.4e38, 0, -3.4e38, 3.4e38, 1, 0, 0, 3.4e38],
    [nan(0x7fc12345), 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 5],    // NaN stored normal
    [0, 0, 1, 0, 0, 5, 0, 1, 5, 1, 0, 5],                   // same-way neighbours below
    [0, 0, 1, 0, 0, 5, 0, 1, 5, 1, 1, 5],
    // Two NaNs meet in a product: which one is kept (the first operand as
    // the program writes it) shows in the normal.
    [0, 0, 1, 0, nan(0x7fc00123), 0, 1, 0, 0, 0, 1, nan(0xffc00456)],
    // The third facet runs the same way as the second along an edge through
    // the second's corner 0, which the program does not look at once the
    // second is linked to the first.
    [0, 0, 1, 0, 0, 9, 1, 0, 9, 0, 1, 9],
    [0, 0, 1, 0, 1, 9, 1, 0, 9, 1, 1, 9],
    [0, 0, 1, 1, 1, 9, 0, 1, 9, 2, 2, 9],
  ];
  meshes.special = binaryStl(special, 'x'.repeat(80));
  // Facets over scattered vertices: wide differences of every sign.
  const rnd = random(21);
  const pts = Array.from({ length: 3000 }, (_, k) => [k % 17, (k * 7) % 23, k * 0.001]);
  const soup = [];
  for (let i = 0; i < 5000; ++i) {
    const c = [0, 1, 2].map(() => pts[Math.floor(rnd() * pts.length)]);
    soup.push([rnd() - 0.5, rnd() - 0.5, rnd() - 0.5, ...c[0], ...c[1], ...c[2]]);
  }
  meshes.scattered = binaryStl(soup, Buffer.from('head\0with a zero inside', 'latin1'));
  // A negative NaN corner before a strip: the vertex table puts it last,
  // which widens the differences of the first facet.
  const strip = [[0, 0, 1, nan(0xffc00000), 0, 0, 0, 0, 0, 0, 1, 0]];
  for (let i = 0; i < 40; ++i)
    strip.push([0, 0, 1, i, 0, 0, i + 1, 0, 0, i, 1, 0], [0, 0, 1, i + 1, 0, 0, i + 1, 1, 0, i, 1, 0]);
  meshes.nanfirst = binaryStl(strip);
  // ASCII: keywords in any case, CRLF, two solids (the second after "end
  // solid"), numbers of every form the reader takes (exact halfway points
  // between two floats and just beside them, inf and nan, signs, no digits
  // before the point, a bare exponent letter), and a syntax error after more
  // than 10 facets, which keeps them.
  const facet = (n, a, b, c, kw = ['facet', 'normal', 'outer', 'loop', 'vertex', 'endloop', 'endfacet']) =>
    `  ${kw[0]} ${kw[1]} ${n}\r\n    ${kw[2]} ${kw[3]}\r\n` +
    [a, b, c].map((v) => `      ${kw[4]} ${v}\r\n`).join('') + `    ${kw[5]}\r\n  ${kw[6]}\r\n`;
  const numbers = ['1.000000059604644775390625', '1.0000000596046447753906251', '1.0000000596046447753906249',
    '-0', '+.5', '3.', '1e', '2E+', '7e-46', '1e39', '-1e-39', '0.1', '12345678912345678', '1.5e-45',
    '340282356779733661637539395458142568448', '3.4028235e38', '0000.000', '-INF', 'nan', 'Infinity',
    // halfway to 2^128 as a double but below it as a decimal; half the least subnormal, and just above
    '340282356779733661637530395458142568448',
    '7.006492321624085354618647916449580656401309709382578858785341419448955413429303e-46',
    '7.0064923216240853546186479164495806564013097093825788587853414194489554134293031e-46'];
  let text = 'solid tricky\r\n';
  for (let i = 0; i < numbers.length; ++i)
    text += facet(`0 0 ${i % 2 ? -1 : 1}`, `${numbers[i]} 0 ${i}`, `1 ${numbers[(i + 7) % numbers.length]} ${i}`, `0 1 ${i}`,
      i % 3 === 0 ? ['FACET', 'Normal', 'OUTER', 'LOOP', 'Vertex', 'ENDloop', 'endFACET'] : undefined);
  text += 'end solid tricky\r\nsolid second\r\n';
  for (let i = 0; i < 12; ++i) text += facet('0 0 1', `${i} 0 9`, `${i + 1} 0 9`, `${i} 1 9`);
  text += 'endsolid\r\nsolid third\n' + facet('0 0 1', '5 5 5', '6 5 5', '5 6 5') + 'facet normal 0 0 1 outer loop vertex 1 2\n';
  meshes.ascii = Buffer.from(text, 'latin1');
  // Hexadecimal numbers, as the C library reads them.
  meshes.hex = Buffer.from('solid h\nfacet normal 0x0p0 -0x.8p1 0x1P-1 outer loop vertex 0x1.8p3 0 0 vertex ' +
    '0x1.000001p0 0X1.0000008p0 0x1.0000018p0 vertex 0x1p-149 0x1p-150 0x1.0000000001p-150 endloop endfacet\nendsolid\n', 'latin1');
  // A binary file shorter than its count: the records there are read.
  const short = binaryStl(grid(2, 2));
  short.writeUInt32LE(12, 80);
  meshes.short = Buffer.concat([short, Buffer.alloc(20)]);
  // A grid with facets turned over here and there: each runs the edge it
  // shares with the facet before it the same way (a defect the .zyp keeps).
  meshes.turned = binaryStl(grid(24, 16).map((f, i) => (i % 7 === 3 ? [...f.slice(0, 3), ...f.slice(3, 6), ...f.slice(9, 12), ...f.slice(6, 9)] : f)));
  meshes.onefacet = binaryStl([[0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0]]);
  meshes.empty = binaryStl([], '');
  return meshes;
}
