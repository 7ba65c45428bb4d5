// STL files as the viewer reads them against the program's reading: random
// edits of ASCII and binary files give the program's message when it refuses
// them, and its vertex count, defect summary and packed length when it packs
// them, for as many edits as a few seconds allow.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { openMesh } from '../../analysis.js';
import { ZypError } from '../../zyntrax.js';
import { defectLines, findProgram, generatedMeshes, random, runProgram, scratchDir } from '../support.js';

const program = findProgram();

// Characters an edit puts in: those the grammar and the numbers turn on.
const PIECES = ['0', '1', '9', '.', '-', '+', 'e', 'E', 'x', 'p', 'n', 'i', ' ', '\n', '\r', '\t', 'facet', 'endsolid',
  'solid', 'end', 'vertex', 'inf', 'nan', '1e-45', '0x1p3', '\0'];

function edit(bytes, rnd) {
  const text = Buffer.from(bytes);
  const at = Math.floor(rnd() * text.length);
  const piece = Buffer.from(PIECES[Math.floor(rnd() * PIECES.length)], 'latin1');
  switch (Math.floor(rnd() * 4)) {
    case 0: return Buffer.concat([text.subarray(0, at), piece, text.subarray(at + 1)]);
    case 1: return Buffer.concat([text.subarray(0, at), piece, text.subarray(at)]);
    case 2: return Buffer.concat([text.subarray(0, at), text.subarray(at + 1 + Math.floor(rnd() * 30))]);
    default: { const b = Buffer.from(text); b[at] = Math.floor(rnd() * 256); return b; }
  }
}

test('edited STL files read as the program reads them', { skip: !program && 'program not built', timeout: 60000 }, (t) => {
  const dir = scratchDir('stl-edits');
  const meshes = generatedMeshes();
  const sources = [meshes.ascii, meshes.hex, meshes.special, meshes.short];
  const rnd = random(7);
  // A fixed number of edits, not a time: the same files on a loaded machine.
  const edits = 60;
  let runs = 0;
  while (runs < edits) {
    let bytes = sources[Math.floor(rnd() * sources.length)];
    for (let k = 1 + Math.floor(rnd() * 3); k > 0; --k) bytes = edit(bytes, rnd);
    fs.writeFileSync(path.join(dir, 'e.stl'), bytes);
    const r = runProgram(program, ['e.stl', 'e.zyp'], dir);
    const text = r.stdout.toString('latin1');
    let ours;
    try {
      ours = openMesh(new Uint8Array(bytes), 'e.stl');
    } catch (e) {
      if (!(e instanceof ZypError)) throw e;
      ours = e;
    }
    const where = `edit ${runs}: ${JSON.stringify(bytes.toString('latin1').slice(0, 400))}`;
    if (r.status !== 0) {
      assert.ok(ours instanceof ZypError, `${where}: the program refused it`);
      assert.equal(ours.message, text.slice(text.indexOf('Read...\n') + 8), where);
    } else {
      assert.ok(!(ours instanceof ZypError), `${where}: the program packed it, we said ${ours.message}`);
      assert.deepEqual(ours.analysis.summary.split('\n').filter(Boolean), defectLines(text), where);
      assert.equal(`Vertices ${ours.analysis.nVertices},`, text.match(/Vertices \d+,/)[0], where);
      assert.equal(ours.analysis.packedBytes, fs.statSync(path.join(dir, 'e.zyp')).size, where);
    }
    ++runs;
  }
  t.diagnostic(`${runs} edited files compared with the program`);
  fs.rmSync(dir, { recursive: true });
});
