// Times, in one page, how long a mesh takes to show: fetched from the
// server, parsed into geometry, drawn once and the drawing finished (a pixel
// read back). The .zyp goes through ZYPLoader (as it is, and in its indexed
// form, whose normals the material takes from the facets), the binary STL of
// the same mesh through three's STLLoader. The kinds alternate, run after
// run; window.benchResults gets every time.
//
//   index.html?zyp=URL&stl=URL&runs=N
import * as THREE from 'three';
import { STLLoader } from 'three/addons/loaders/STLLoader.js';

import { ZYPLoader } from '../../js/three.js';

const query = new URLSearchParams(location.search);
const runs = Number(query.get('runs') ?? 5);
const canvas = document.getElementById('view');
const renderer = new THREE.WebGLRenderer({ canvas, antialias: false });
const scene = new THREE.Scene();
scene.add(new THREE.HemisphereLight(0xffffff, 0x404040, 2));
const camera = new THREE.PerspectiveCamera(40, canvas.width / canvas.height, 0.1, 1e6);
const gl = renderer.getContext();
const pixel = new Uint8Array(4);

const kinds = {
  zyp: { url: query.get('zyp'), parse: (b) => new ZYPLoader().parse(b), flat: false },
  'zyp indexed': { url: query.get('zyp'), parse: (b) => new ZYPLoader().setIndexed(true).parse(b), flat: true },
  stl: { url: query.get('stl'), parse: (b) => new STLLoader().parse(b), flat: false },
};

async function showOnce(kind) {
  const t0 = performance.now();
  const bytes = await (await fetch(kind.url, { cache: 'no-store' })).arrayBuffer();
  const t1 = performance.now();
  const geometry = kind.parse(bytes);
  const t2 = performance.now();
  const mesh = new THREE.Mesh(geometry, new THREE.MeshLambertMaterial({ color: 0xb0b4bc, flatShading: kind.flat }));
  scene.add(mesh);
  geometry.computeBoundingSphere();
  const { center, radius } = geometry.boundingSphere;
  camera.position.set(center.x + radius * 2, center.y + radius, center.z + radius * 2);
  camera.lookAt(center);
  renderer.render(scene, camera);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  const t3 = performance.now();
  scene.remove(mesh);
  geometry.dispose();
  mesh.material.dispose();
  return { fetch: t1 - t0, parse: t2 - t1, draw: t3 - t2, total: t3 - t0, bytes: bytes.byteLength };
}

const results = Object.fromEntries(Object.keys(kinds).map((k) => [k, []]));
for (let r = 0; r < runs; ++r)
  for (const [name, kind] of Object.entries(kinds)) {
    results[name].push(await showOnce(kind));
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
window.benchResults = results;
document.getElementById('out').textContent = JSON.stringify(results, null, 1);
