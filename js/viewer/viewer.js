// The viewer page: a .zyp or STL file opened by the file picker or
// dropped on the page, drawn with its defect facets and open edges in colour,
// with the counts the program prints for it. Static files only: three is
// taken from the package's own node_modules (the package folder served) or
// from beside the installed package (the folder holding node_modules served).
import { openMesh, packedShare, unpackedStl, FACET_INVALID_NORMAL, FACET_DEGENERATED, FACET_OTHER_NORMAL, FACET_ORIENTATION }
  from '../analysis.js';

const THREE_CANDIDATES = [
  new URLSearchParams(location.search).get('three'),
  '../node_modules/three/build/three.module.js',
  '../../three/build/three.module.js',
].filter(Boolean);

async function loadThree() {
  for (const url of THREE_CANDIDATES) {
    try {
      return await import(new URL(url, import.meta.url).href);
    } catch {
      // the next place
    }
  }
  throw new Error('three.js not found beside the page (npm install three)');
}

const $ = (id) => document.getElementById(id);
const status = (text, error = false) => {
  $('status').textContent = text;
  $('status').classList.toggle('error', error);
};

const THREE = await loadThree();

const KIND_COLOURS = {
  [FACET_INVALID_NORMAL]: [0xd7, 0x26, 0x3d],
  [FACET_DEGENERATED]: [0xf4, 0x9d, 0x37],
  [FACET_OTHER_NORMAL]: [0xa0, 0x5c, 0xd5],
  [FACET_ORIENTATION]: [0x1b, 0x98, 0xe0],
};
const SOUND = [0xc8, 0xcc, 0xd2];

const view = $('view');
const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.setPixelRatio(window.devicePixelRatio);
view.appendChild(renderer.domElement);
const scene = new THREE.Scene();
scene.background = new THREE.Color(0x2a2e37);
const camera = new THREE.PerspectiveCamera(40, 1, 0.01, 1000);
scene.add(new THREE.HemisphereLight(0xffffff, 0x404050, 1.6));
const light = new THREE.DirectionalLight(0xffffff, 1.6);
camera.add(light);
light.position.set(0.4, 0.8, 1);
scene.add(camera);

// Orbit: the camera on a sphere around target.
const orbit = { target: new THREE.Vector3(), radius: 1, theta: 0.6, phi: 1.1, size: 1 };
function placeCamera() {
  const { target, radius, theta, phi } = orbit;
  camera.position.set(target.x + radius * Math.sin(phi) * Math.sin(theta), target.y + radius * Math.cos(phi),
    target.z + radius * Math.sin(phi) * Math.cos(theta));
  camera.near = radius / 1000;
  camera.far = radius * 10 + orbit.size * 10;
  camera.updateProjectionMatrix();
  camera.lookAt(target);
  render();
}

let pending = false;
function render() {
  if (pending) return;
  pending = true;
  requestAnimationFrame(() => {
    pending = false;
    renderer.render(scene, camera);
  });
}

function resize() {
  const { clientWidth: w, clientHeight: h } = view;
  renderer.setSize(w, h);
  camera.aspect = w / Math.max(h, 1);
  camera.updateProjectionMatrix();
  render();
}
new ResizeObserver(resize).observe(view);

let drag = null;
renderer.domElement.addEventListener('pointerdown', (e) => {
  drag = { x: e.clientX, y: e.clientY, pan: e.shiftKey || e.button === 2 };
  renderer.domElement.setPointerCapture(e.pointerId);
});
renderer.domElement.addEventListener('pointermove', (e) => {
  if (!drag) return;
  const dx = e.clientX - drag.x, dy = e.clientY - drag.y;
  drag.x = e.clientX;
  drag.y = e.clientY;
  if (drag.pan) {
    const scale = (2 * orbit.radius * Math.tan((camera.fov * Math.PI) / 360)) / view.clientHeight;
    const right = new THREE.Vector3().setFromMatrixColumn(camera.matrix, 0);
    const up = new THREE.Vector3().setFromMatrixColumn(camera.matrix, 1);
    orbit.target.addScaledVector(right, -dx * scale).addScaledVector(up, dy * scale);
  } else {
    orbit.theta -= dx * 0.01;
    orbit.phi = Math.min(Math.PI - 0.01, Math.max(0.01, orbit.phi - dy * 0.01));
  }
  placeCamera();
});
renderer.domElement.addEventListener('pointerup', () => { drag = null; });
renderer.domElement.addEventListener('contextmenu', (e) => e.preventDefault());
renderer.domElement.addEventListener('wheel', (e) => {
  e.preventDefault();
  orbit.radius *= Math.exp(e.deltaY * 0.001);
  placeCamera();
}, { passive: false });

let shown = null; // { name, opened, bbox, objects }

// The box of the finite corners (a corner with a NaN or an infinity is left out).
function boundingBox(positions) {
  const min = [Infinity, Infinity, Infinity], max = [-Infinity, -Infinity, -Infinity];
  let skipped = 0;
  for (let i = 0; i < positions.length; i += 3) {
    const x = positions[i], y = positions[i + 1], z = positions[i + 2];
    if (!(Number.isFinite(x) && Number.isFinite(y) && Number.isFinite(z))) { ++skipped; continue; }
    if (x < min[0]) min[0] = x; if (x > max[0]) max[0] = x;
    if (y < min[1]) min[1] = y; if (y > max[1]) max[1] = y;
    if (z < min[2]) min[2] = z; if (z > max[2]) max[2] = z;
  }
  return { min, max, skipped, empty: min[0] > max[0] };
}

function fit() {
  if (!shown) return;
  const { bbox } = shown;
  const min = bbox.empty ? [0, 0, 0] : bbox.min, max = bbox.empty ? [0, 0, 0] : bbox.max;
  orbit.target.set((min[0] + max[0]) / 2, (min[1] + max[1]) / 2, (min[2] + max[2]) / 2);
  const r = Math.max(Math.hypot(max[0] - min[0], max[1] - min[1], max[2] - min[2]) / 2, 1e-6);
  orbit.size = r;
  orbit.radius = (r / Math.sin((camera.fov * Math.PI) / 360)) * 1.05;
  orbit.theta = 0.6;
  orbit.phi = 1.1;
  placeCamera();
}

function show(name, bytes, opened) {
  for (const o of shown?.objects ?? []) {
    scene.remove(o);
    o.geometry.dispose();
  }
  const { analysis, positions } = opened;
  const n = analysis.nFacets;
  const geometry = new THREE.BufferGeometry();
  geometry.setAttribute('position', new THREE.BufferAttribute(positions, 3));
  const colours = new Uint8Array(9 * n);
  for (let i = 0; i < n; ++i) {
    const c = KIND_COLOURS[analysis.kinds[i]] ?? SOUND;
    for (let k = 0; k < 9; ++k) colours[9 * i + k] = c[k % 3];
  }
  geometry.setAttribute('color', new THREE.BufferAttribute(colours, 3, true));
  const bbox = boundingBox(positions);
  const centre = bbox.empty ? new THREE.Vector3() : new THREE.Vector3(...bbox.min).add(new THREE.Vector3(...bbox.max)).multiplyScalar(0.5);
  const radius = bbox.empty ? 1 : Math.hypot(bbox.max[0] - bbox.min[0], bbox.max[1] - bbox.min[1], bbox.max[2] - bbox.min[2]) / 2;
  geometry.boundingSphere = new THREE.Sphere(centre, radius);
  const surface = new THREE.Mesh(geometry, new THREE.MeshStandardMaterial({
    vertexColors: true, flatShading: true, side: THREE.DoubleSide, roughness: 0.75, metalness: 0.05,
    polygonOffset: true, polygonOffsetFactor: 1, polygonOffsetUnits: 1,
  }));
  surface.frustumCulled = false;
  const edges = analysis.openEdgeList;
  const linePositions = new Float32Array(3 * edges.length);
  for (let e = 0; e < edges.length; e += 2) {
    const f = edges[e], k = edges[e + 1];
    for (let j = 0; j < 3; ++j) {
      linePositions[3 * e + j] = positions[9 * f + 3 * k + j];
      linePositions[3 * e + 3 + j] = positions[9 * f + 3 * ((k + 1) % 3) + j];
    }
  }
  const lineGeometry = new THREE.BufferGeometry();
  lineGeometry.setAttribute('position', new THREE.BufferAttribute(linePositions, 3));
  lineGeometry.boundingSphere = geometry.boundingSphere.clone();
  const lines = new THREE.LineSegments(lineGeometry, new THREE.LineBasicMaterial({ color: 0x22d36b }));
  lines.frustumCulled = false;
  scene.add(surface, lines);
  shown = { name, opened, bbox, objects: [surface, lines] };

  const vertices = opened.kind === 'zyp' ? opened.fileVertices : analysis.nVertices;
  $('f-name').textContent = `${name} (${opened.kind === 'zyp' ? '.zyp' : opened.ascii ? 'ASCII STL' : 'binary STL'})`;
  $('f-size').textContent = `${bytes.length} bytes`;
  $('f-facets').textContent = String(n);
  $('f-vertices').textContent = String(vertices);
  const g = (v) => Number(v.toPrecision(6)).toString();
  $('f-bbox').textContent = bbox.empty ? 'empty'
    : `(${bbox.min.map(g).join(', ')}) to (${bbox.max.map(g).join(', ')})` +
      (bbox.skipped ? `; ${bbox.skipped} corners not finite` : '');
  // The share of the .zyp against 50 bytes a facet, as the program prints it
  // what the program prints after packing (for an STL, the .zyp it would write).
  const packed = opened.kind === 'zyp' ? bytes.length : analysis.packedBytes;
  $('f-share').textContent = n > 0 ? `${packedShare(packed, n)} of binary STL` +
    (opened.kind === 'zyp' ? '' : ` (${packed} bytes packed)`) : '–';
  $('f-open').textContent = String(analysis.openEdges);
  $('f-defects').textContent = analysis.summary || 'none';
  $('fit').disabled = false;
  $('save').disabled = false;
  // What the program warns of and packs all the same.
  status(`${name}: ${n} facets` + (opened.stl?.note ? ` (${opened.stl.note})` : ''));
  fit();
}

async function openFile(file) {
  status(`Reading ${file.name}…`);
  document.body.dataset.state = 'loading';
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    show(file.name, bytes, openMesh(bytes, file.name));
    document.body.dataset.state = 'loaded';
  } catch (e) {
    status(`${file.name}: ${e.message}`, true);
    document.body.dataset.state = 'failed';
  }
}

$('file').addEventListener('change', (e) => {
  if (e.target.files[0]) openFile(e.target.files[0]);
});
view.addEventListener('dragover', (e) => {
  e.preventDefault();
  view.classList.add('drop');
});
view.addEventListener('dragleave', () => view.classList.remove('drop'));
view.addEventListener('drop', (e) => {
  e.preventDefault();
  view.classList.remove('drop');
  if (e.dataTransfer.files[0]) openFile(e.dataTransfer.files[0]);
});
document.body.addEventListener('dragover', (e) => e.preventDefault());
document.body.addEventListener('drop', (e) => e.preventDefault());
$('fit').addEventListener('click', fit);
$('save').addEventListener('click', () => {
  if (!shown) return;
  const blob = new Blob([unpackedStl(shown.opened)], { type: 'model/stl' });
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  const base = shown.name.replace(/\..*$/, '');
  a.download = shown.opened.kind === 'zyp' ? `${base}.stl` : `${base}-unpacked.stl`;
  a.click();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
});
document.body.dataset.state = 'ready';
