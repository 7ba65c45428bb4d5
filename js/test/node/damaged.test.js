// Damaged and hostile .zyp bytes: each fixture of the project gives the
// message the program prints for it, and random mutations of valid and
// damaged files give only a mesh or a ZypError, the same as the program's
// answer for those the program is run on, within a few seconds in all.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { decodeZyp, toStl, ZypError } from '../../zyntrax.js';
import { findProgram, generatedMeshes, random, repoRoot, runProgram, scratchDir } from '../support.js';

const program = findProgram();
const fixtureDir = path.join(repoRoot, 'tests', 'fixtures', 'damaged');
const fixtures = fs.readdirSync(fixtureDir).filter((f) => f.endsWith('.zyp')).sort();

// What the program does with a .zyp: its last line of output and, when it
// unpacks, the STL bytes.
function programAnswer(bytes, dir) {
  fs.writeFileSync(path.join(dir, 'm.zyp'), bytes);
  fs.rmSync(path.join(dir, 'm.stl'), { force: true });
  const r = runProgram(program, ['m.zyp', 'm.stl'], dir);
  const lines = r.stdout.toString('latin1').split('\n');
  if (r.status === 0) return { stl: fs.readFileSync(path.join(dir, 'm.stl')) };
  return { message: lines[lines.length - 1] };
}

function ourAnswer(bytes) {
  try {
    return { stl: Buffer.from(toStl(decodeZyp(bytes))) };
  } catch (e) {
    if (e instanceof ZypError) return { message: e.message };
    throw e;
  }
}

test('every damaged fixture gives the program\'s message', { skip: !program && 'program not built' }, () => {
  const dir = scratchDir('fixtures');
  const seen = new Set();
  for (const name of fixtures) {
    const bytes = new Uint8Array(fs.readFileSync(path.join(fixtureDir, name)));
    const expected = programAnswer(bytes, dir);
    assert.deepEqual(ourAnswer(bytes), expected, name);
    seen.add(expected.message ?? 'unpacked');
  }
  // The fixtures reach every message and the unpacked cases.
  assert.deepEqual([...seen].sort(), ['Damaged ZYP file', 'Invalid file format', 'Sorry, old pack method',
    'Sorry, unknown pack method', 'unpacked']);
  fs.rmSync(dir, { recursive: true });
});

// A mutant of bytes: one of a few kinds of damage a transfer or an attacker
// makes.
function mutate(bytes, rnd) {
  const b = Uint8Array.from(bytes);
  const at = () => Math.floor(rnd() * b.length);
  switch (Math.floor(rnd() * 6)) {
    case 0: { const k = at(); b[k] ^= 1 << Math.floor(rnd() * 8); return b; }
    case 1: { for (let n = 1 + Math.floor(rnd() * 8); n > 0; --n) b[at()] = Math.floor(rnd() * 256); return b; }
    case 2: return b.subarray(0, at());
    case 3: {
      // A header count or width set to an edge value.
      const field = [12, 16, 20, 22, 24, 26, 30, 34][Math.floor(rnd() * 8)];
      const value = [0, 1, -1, 25, 26, 0x7fffffff, -0x80000000, 1 << 24, (1 << 24) + 1][Math.floor(rnd() * 9)];
      if (b.length < 38) return b;
      const v = new DataView(b.buffer);
      if (field >= 20 && field < 26) v.setInt16(field, value, true); else v.setInt32(field, value, true);
      return b;
    }
    case 4: { const k = at(); b.fill(0xff, k, k + 1 + Math.floor(rnd() * 16)); return b; }
    default: {
      const more = new Uint8Array(b.length + 1 + Math.floor(rnd() * 20));
      more.set(b);
      return more;
    }
  }
}

test('mutations give a mesh or a ZypError, as the program does, and never hang', { skip: !program && 'program not built', timeout: 60000 }, (t) => {
  const dir = scratchDir('mutations');
  const sources = fixtures.map((f) => new Uint8Array(fs.readFileSync(path.join(fixtureDir, f))));
  for (const [name, stl] of Object.entries(generatedMeshes())) {
    if (name === 'scattered') continue;
    fs.writeFileSync(path.join(dir, `${name}.stl`), stl);
    assert.equal(runProgram(program, [`${name}.stl`, `${name}.zyp`], dir).status, 0);
    sources.push(new Uint8Array(fs.readFileSync(path.join(dir, `${name}.zyp`))));
  }
  const rnd = random(2027);
  // A fixed number of mutants, not a time: the same inputs on a loaded machine.
  const count = 2400;
  let mutants = 0;
  let compared = 0;
  while (mutants < count) {
    const bytes = mutate(sources[Math.floor(rnd() * sources.length)], rnd);
    const started = Date.now();
    const ours = ourAnswer(bytes);
    assert.ok(Date.now() - started < 10000, 'one decoding took more than ten seconds');
    ++mutants;
    // Every eighth mutant is given to the program too.
    if (mutants % 8 === 0) {
      assert.deepEqual(ours, programAnswer(bytes, dir), `mutant ${mutants}`);
      ++compared;
    }
  }
  t.diagnostic(`${mutants} mutants, ${compared} of them compared with the program`);
  fs.rmSync(dir, { recursive: true });
});
