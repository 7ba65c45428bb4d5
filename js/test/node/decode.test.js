// decodeZyp and toStl against the program: its .zyp of every real and every
// generated mesh decodes to the corners of its unpacked STL, bit for bit, and
// toStl gives those very bytes; the defect summary of the viewer is the one
// the program prints when it packs the same STL.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { decodeZyp, toStl, ZypError } from '../../zyntrax.js';
import { openMesh, packedShare, unpackedStl } from '../../analysis.js';
import { binaryStl, defectLines, findCorpus, findProgram, generatedMeshes, repoRoot, runProgram, scratchDir } from '../support.js';

const program = findProgram();

// Packs the STL bytes with the program, unpacks the .zyp again; gives the
// files' bytes and the pack's console text.
function packAndUnpack(stlBytes, dir, name) {
  fs.writeFileSync(path.join(dir, `${name}.stl`), stlBytes);
  const pack = runProgram(program, [`${name}.stl`, `${name}.zyp`], dir);
  assert.equal(pack.status, 0, `pack of ${name}: ${pack.stdout}`);
  const unpack = runProgram(program, [`${name}.zyp`, `${name}-back.stl`], dir);
  assert.equal(unpack.status, 0, `unpack of ${name}: ${unpack.stdout}`);
  return {
    zyp: new Uint8Array(fs.readFileSync(path.join(dir, `${name}.zyp`))),
    back: fs.readFileSync(path.join(dir, `${name}-back.stl`)),
    console: pack.stdout.toString('latin1'),
  };
}

// The unpacked STL read plainly: header text, count, corners of each record.
function plainStl(bytes) {
  const n = bytes.readUInt32LE(80);
  const corners = [];
  for (let i = 0; i < n; ++i)
    for (let k = 0; k < 9; ++k) corners.push(bytes.readUInt32LE(84 + 50 * i + 12 + 4 * k));
  const zero = bytes.subarray(0, 80).indexOf(0);
  return { n, corners, header: bytes.subarray(0, zero < 0 ? 80 : zero) };
}

// What the Python module's load gives for each .zyp file (when the build has
// the module: CTest passes its folder), as raw bytes: vertices, faces and
// header, or the message of its zyntrax.Error.
const pythonPath = process.env.ZYNTRAX_PYTHONPATH;
function pythonLoads(paths) {
  const script = `
import sys, zyntrax
for path in sys.argv[1:]:
    try:
        v, f, h = zyntrax.load(path)
        open(path + '.py', 'wb').write(b'ok' + len(v.tobytes()).to_bytes(8, 'little') + v.tobytes() + len(f.tobytes()).to_bytes(8, 'little') + f.tobytes() + h)
    except zyntrax.Error as e:
        open(path + '.py', 'wb').write(b'er' + str(e).encode('latin1'))
`;
  const r = spawnSync(process.env.ZYNTRAX_PYTHON ?? 'python3', ['-c', script, ...paths],
    { env: { ...process.env, PYTHONPATH: pythonPath }, encoding: 'latin1' });
  assert.equal(r.status, 0, r.stderr);
  return paths.map((p) => {
    const b = fs.readFileSync(`${p}.py`);
    if (b.subarray(0, 2).toString() === 'er') return { message: b.subarray(2).toString('latin1') };
    const nv = Number(b.readBigUInt64LE(2));
    const nf = Number(b.readBigUInt64LE(10 + nv));
    return { vertices: b.subarray(10, 10 + nv), faces: b.subarray(18 + nv, 18 + nv + nf), header: b.subarray(18 + nv + nf) };
  });
}

// decodeZyp against those.
function checkAgainstPython(paths) {
  if (!pythonPath) return;
  const loads = pythonLoads(paths);
  paths.forEach((p, k) => {
    const py = loads[k];
    let mesh;
    try {
      mesh = decodeZyp(fs.readFileSync(p));
    } catch (e) {
      assert.ok(e instanceof ZypError, p);
      assert.ok(py.message?.startsWith(e.message), `${p}: ${e.message} against ${py.message}`);
      return;
    }
    assert.equal(py.message, undefined, p);
    assert.ok(Buffer.from(mesh.vertices.buffer).equals(py.vertices), `${p}: vertices`);
    assert.ok(Buffer.from(mesh.faces.buffer).equals(py.faces), `${p}: faces`);
    assert.ok(Buffer.from(mesh.header).equals(py.header), `${p}: header`);
  });
}

function checkMesh(stlBytes, dir, name) {
  const { zyp, back, console: text } = packAndUnpack(stlBytes, dir, name);
  const mesh = decodeZyp(zyp);
  const plain = plainStl(back);
  assert.equal(mesh.faces.length, 3 * plain.n);
  assert.equal(`Vertices ${mesh.vertices.length / 3},`, text.match(/Vertices \d+,/)[0]);
  assert.deepEqual(Buffer.from(mesh.header), plain.header);
  const words = new Uint32Array(mesh.vertices.buffer);
  for (let i = 0; i < plain.n; ++i)
    for (let c = 0; c < 3; ++c)
      for (let k = 0; k < 3; ++k) {
        const got = words[3 * mesh.faces[3 * i + c] + k];
        if (got !== plain.corners[9 * i + 3 * c + k])
          assert.fail(`${name}: facet ${i} corner ${c}: ${got.toString(16)} != ${plain.corners[9 * i + 3 * c + k].toString(16)}`);
      }
  assert.ok(Buffer.from(toStl(mesh)).equals(back), `${name}: toStl differs from the program's unpack`);
  // The viewer: the summary the program printed for the STL, the vertex
  // count, its save as STL and the length of the .zyp; for the .zyp the
  // summary of packing its unpacked STL.
  {
    const opened = openMesh(new Uint8Array(stlBytes), `${name}.stl`);
    assert.deepEqual(opened.analysis.summary.split('\n').filter(Boolean), defectLines(text), `${name}: summary`);
    assert.equal(`Vertices ${opened.analysis.nVertices},`, text.match(/Vertices \d+,/)[0]);
    assert.ok(Buffer.from(unpackedStl(opened)).equals(back), `${name}: save as STL of the STL`);
    assert.equal(opened.analysis.packedBytes, zyp.length, `${name}: length of the .zyp`);
  }
  const again = packAndUnpack(back, dir, `${name}-again`);
  const fromZyp = openMesh(zyp);
  if (plain.n > 0) assert.equal(`(${packedShare(zyp.length, plain.n)})`, text.match(/flen \d+ (\([\d.]+%\))/)[1]);
  assert.deepEqual(fromZyp.analysis.summary.split('\n').filter(Boolean), defectLines(again.console), `${name}: .zyp summary`);
  assert.ok(Buffer.from(unpackedStl(fromZyp)).equals(back));
}

test('generated meshes: decode, STL bytes and defect summary as the program', { skip: !program && 'program not built' }, () => {
  const dir = scratchDir('generated');
  for (const [name, bytes] of Object.entries(generatedMeshes())) checkMesh(bytes, dir, name);
  // The Python module on the same files and on the damaged ones.
  const fixtures = path.join(repoRoot, 'tests', 'fixtures', 'damaged');
  checkAgainstPython([...fs.readdirSync(dir).filter((f) => f.endsWith('.zyp')).map((f) => path.join(dir, f)),
    ...fs.readdirSync(fixtures).filter((f) => f.endsWith('.zyp')).map((f) => {
      fs.copyFileSync(path.join(fixtures, f), path.join(dir, `fixture-${f}`));
      return path.join(dir, `fixture-${f}`);
    })]);
  fs.rmSync(dir, { recursive: true });
});

const corpus = findCorpus();
test('corpus meshes: decode, STL bytes and defect summary as the program',
  { skip: (!program && 'program not built') || (corpus.length === 0 && 'no corpus') }, () => {
    const dir = scratchDir('corpus');
    for (const file of corpus) checkMesh(fs.readFileSync(file), dir, path.basename(file).replace(/\..*$/, ''));
    checkAgainstPython(fs.readdirSync(dir).filter((f) => f.endsWith('.zyp')).map((f) => path.join(dir, f)));
    fs.rmSync(dir, { recursive: true });
  });

// Files the program does not pack: the viewer says what the program says.
test('STL files the program refuses give its message', { skip: !program && 'program not built' }, () => {
  const dir = scratchDir('refused');
  const facet = 'facet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet\n';
  const head = (count) => { const b = Buffer.alloc(84, 0x68); b.writeInt32LE(count, 80); return b; };
  const cases = {
    notsolid: 'solidx a\nfacet\n',
    shorthead: 'x\n',
    spaces: '  \n solid a\nfacet normal 1 2\n',
    firstline: 'solid a\n',
    bare: 'solid\n',
    tenfacets: `solid a\n${facet.repeat(10)}facet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 endloop\n`,
    noend: `solid a\n${facet.repeat(3)}`,
    negative: head(-5),
    norecords: head(5),
  };
  for (const [name, content] of Object.entries(cases)) {
    fs.writeFileSync(path.join(dir, `${name}.stl`), content);
    const r = runProgram(program, [`${name}.stl`], dir);
    assert.equal(r.status, 1, name);
    const text = r.stdout.toString('latin1');
    const expected = text.slice(text.indexOf('Read...\n') + 8);
    assert.throws(() => openMesh(new Uint8Array(fs.readFileSync(path.join(dir, `${name}.stl`))), `${name}.stl`),
      (e) => e instanceof ZypError && e.message === expected, `${name}: ${JSON.stringify(expected)}`);
  }
  fs.rmSync(dir, { recursive: true });
});

// The format's worked example, built by hand: facets (0, 1, 2) and (2, 1, 3)
// over four vertices, the second linked with edge code 4.
test('the worked example decodes by hand', () => {
  const bytes = new Uint8Array(169);
  const view = new DataView(bytes.buffer);
  bytes.set([0x51, 0x55, 0x41, 0x52, 0x56, 0x45, 0x4c, 0]);
  view.setInt32(8, 2, true);
  view.setInt32(12, 2, true);
  view.setInt32(16, 4, true);
  [1, 2, 2].forEach((w, k) => view.setInt16(20 + 2 * k, w, true));
  [2, -1, 1].forEach((m, k) => view.setInt32(26 + 4 * k, m, true));
  bytes.set([0x61, 0x62], 38);
  // x as differences of bit patterns: 1.0, -0.0, NaN 0x7fc00001, 2.0.
  const xs = [0x3f800000, 0x80000000, 0x7fc00001, 0x40000000];
  let prev = 0;
  xs.forEach((x, k) => {
    view.setUint32(118 + 12 * k, (x - prev) >>> 0, true);
    view.setFloat32(118 + 12 * k + 4, k, true);
    view.setFloat32(118 + 12 * k + 8, k === 1 ? 1 : 0, true);
    prev = x;
  });
  bytes[166] = 0x02;
  bytes[167] = 0x10;
  bytes[168] = 0x14;
  const mesh = decodeZyp(bytes);
  assert.deepEqual([...mesh.faces], [0, 1, 2, 2, 1, 3]);
  assert.deepEqual([...new Uint32Array(mesh.vertices.buffer)].filter((_, k) => k % 3 === 0), xs);
  assert.deepEqual([...mesh.header], [0x61, 0x62]);
  // Trailing bytes are ignored; one byte less is damage.
  const longer = new Uint8Array(180);
  longer.set(bytes);
  assert.deepEqual([...decodeZyp(longer).faces], [0, 1, 2, 2, 1, 3]);
  assert.throws(() => decodeZyp(bytes.subarray(0, 168)), new ZypError('Damaged ZYP file'));
});

test('the packed share is written as printf writes "%.1f", ties to even', () => {
  // 2 x bytes / facets: 12.25, 12.75, 0.25, 18.3 and 100.
  for (const [bytes, n] of [[49, 8], [51, 8], [1, 8], [183, 20], [50, 1]]) {
    const printf = spawnSync('printf', ['%.1f%%', String((bytes * 100) / (n * 50))], { encoding: 'utf8' }).stdout;
    assert.equal(packedShare(bytes, n), printf);
  }
});

test('toStl refuses a mesh it cannot read whole', () => {
  const vertices = new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]);
  assert.equal(toStl({ vertices, faces: new Uint32Array([0, 1, 2]), header: new Uint8Array(0) }).length, 134);
  assert.throws(() => toStl({ vertices, faces: new Uint32Array([0, 1, 3]) }), RangeError);
  assert.throws(() => toStl({ vertices: vertices.subarray(0, 8), faces: new Uint32Array([0, 1, 2]) }), TypeError);
  assert.throws(() => toStl({ vertices: [0, 0, 0], faces: new Uint32Array(0) }), TypeError);
});

test('open edges are the edges of one facet only', () => {
  const meshes = generatedMeshes();
  // A grid of n x m squares has 2 (n + m) edges on its border, whichever way
  // its facets run.
  for (const [name, n, m] of [['grid', 40, 30], ['turned', 24, 16]]) {
    const { analysis, positions } = openMesh(new Uint8Array(meshes[name]));
    assert.equal(analysis.openEdges, 2 * (n + m), name);
    // Each listed edge lies on the border: x or y at an end of the grid on
    // both of its corners (the grid's squares are 0.5 by 0.25).
    const list = analysis.openEdgeList;
    for (let j = 0; j < list.length; j += 2) {
      const at = (k) => 9 * list[j] + 3 * (k % 3);
      const [p, q] = [at(list[j + 1]), at(list[j + 1] + 1)];
      const onX = [0, n * 0.5].some((x) => positions[p] === x && positions[q] === x);
      const onY = [0, m * 0.25].some((y) => positions[p + 1] === y && positions[q + 1] === y);
      assert.ok(onX || onY, `${name}: edge ${j / 2} is not on the border`);
    }
  }
  // A closed tetrahedron has none; one facet has three; a soup three a facet.
  const t = [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]];
  const tetra = [[0, 2, 1], [0, 1, 3], [1, 2, 3], [2, 0, 3]].map((f) => [0, 0, 1, ...t[f[0]], ...t[f[1]], ...t[f[2]]]);
  assert.equal(openMesh(new Uint8Array(binaryStl(tetra))).analysis.openEdges, 0);
  const one = openMesh(new Uint8Array(binaryStl(tetra.slice(0, 1)))).analysis;
  assert.equal(one.openEdges, 3);
  assert.deepEqual([...one.openEdgeList], [0, 0, 0, 1, 0, 2]);
  const three = openMesh(new Uint8Array(binaryStl(tetra.slice(0, 3)))).analysis;
  assert.equal(three.openEdges, 3);
  assert.deepEqual([...three.openEdgeFacets], [1, 1, 1]);
});
