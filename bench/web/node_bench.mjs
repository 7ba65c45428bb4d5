// In node: decoding a .zyp into arrays (decodeZyp), and into three.js
// geometry with normals (ZYPLoader.parse), against three's STLLoader parsing
// the binary STL of the same mesh. Both files are read into memory first;
// each step is timed several times, alternating, and the median is printed.
//
//   node bench/web/node_bench.mjs mesh.zyp mesh.stl [runs]
import fs from 'node:fs';
import { performance } from 'node:perf_hooks';

import { STLLoader } from '../../js/node_modules/three/examples/jsm/loaders/STLLoader.js';
import { ZYPLoader } from '../../js/three.js';
import { decodeZyp } from '../../js/zyntrax.js';

const [zypPath, stlPath, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 7);
const zyp = new Uint8Array(fs.readFileSync(zypPath));
const stlFile = fs.readFileSync(stlPath);
const stl = stlFile.buffer.slice(stlFile.byteOffset, stlFile.byteOffset + stlFile.length);

const steps = {
  'decodeZyp (.zyp into vertices and faces)': () => decodeZyp(zyp),
  'ZYPLoader.parse (.zyp into positions and normals)': () => new ZYPLoader().parse(zyp),
  'STLLoader.parse (binary STL into positions and normals)': () => new STLLoader().parse(stl),
};
const times = Object.fromEntries(Object.keys(steps).map((k) => [k, []]));
for (let r = 0; r < runs; ++r)
  for (const [name, step] of Object.entries(steps)) {
    const t0 = performance.now();
    step();
    times[name].push(performance.now() - t0);
  }
const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
const stlMs = median(times['STLLoader.parse (binary STL into positions and normals)']);
console.log(`| step | median ms (${runs} runs) | against STLLoader |`);
console.log('|---|---:|---:|');
for (const [name, t] of Object.entries(times))
  console.log(`| ${name} | ${median(t).toFixed(1)} | ${(median(t) / stlMs).toFixed(2)} |`);
