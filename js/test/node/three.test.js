// ZYPLoader: the geometry of a .zyp file holds the corners and normals of the
// program's unpacked STL, record by record; load and loadAsync fetch it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { test } from 'node:test';

import { ZYPLoader } from '../../three.js';
import { decodeZyp, ZypError } from '../../zyntrax.js';
import { findProgram, generatedMeshes, runProgram, scratchDir } from '../support.js';

const program = findProgram();
// three's FileLoader reports progress with the browser's ProgressEvent.
globalThis.ProgressEvent ??= class extends Event {
  constructor(type, init = {}) {
    super(type);
    Object.assign(this, init);
  }
};

test('ZYPLoader gives the program\'s corners and normals, indexed on request, through load and loadAsync',
  { skip: !program && 'program not built' }, async () => {
    const dir = scratchDir('three');
    fs.writeFileSync(path.join(dir, 'special.stl'), generatedMeshes().special);
    assert.equal(runProgram(program, ['special.stl', 'special.zyp'], dir).status, 0);
    assert.equal(runProgram(program, ['special.zyp', 'back.stl'], dir).status, 0);
    const zyp = fs.readFileSync(path.join(dir, 'special.zyp'));
    const stl = fs.readFileSync(path.join(dir, 'back.stl'));
    const check = (geometry) => {
      const pos = new Uint32Array(geometry.getAttribute('position').array.buffer);
      const nor = new Uint32Array(geometry.getAttribute('normal').array.buffer);
      const n = stl.readUInt32LE(80);
      assert.equal(pos.length, 9 * n);
      for (let i = 0; i < n; ++i)
        for (let c = 0; c < 3; ++c)
          for (let k = 0; k < 3; ++k) {
            assert.equal(pos[9 * i + 3 * c + k], stl.readUInt32LE(84 + 50 * i + 12 + 12 * c + 4 * k));
            assert.equal(nor[9 * i + 3 * c + k], stl.readUInt32LE(84 + 50 * i + 4 * k));
          }
    };
    const loader = new ZYPLoader();
    check(loader.parse(zyp.buffer.slice(zyp.byteOffset, zyp.byteOffset + zyp.length)));
    const indexed = new ZYPLoader().setIndexed(true).parse(zyp);
    const mesh = decodeZyp(zyp);
    assert.deepEqual(indexed.getIndex().array, mesh.faces);
    assert.deepEqual(new Uint32Array(indexed.getAttribute('position').array.buffer), new Uint32Array(mesh.vertices.buffer));
    assert.equal(indexed.getAttribute('normal'), undefined);
    assert.throws(() => loader.parse(new Uint8Array(10)), ZypError);

    const server = http.createServer((req, res) => {
      if (req.url === '/special.zyp') res.end(zyp); else { res.statusCode = 404; res.end(); }
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const base = `http://127.0.0.1:${server.address().port}/`;
    try {
      check(await loader.loadAsync(`${base}special.zyp`));
      check(await new Promise((resolve, reject) => loader.load(`${base}special.zyp`, resolve, undefined, reject)));
      await assert.rejects(loader.loadAsync(`${base}missing.zyp`));
    } finally {
      server.closeAllConnections();
      server.close();
    }
    fs.rmSync(dir, { recursive: true });
  });
