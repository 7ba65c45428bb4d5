// What a TypeScript page writes with the package: compiled (not run) by
// the type check, against three's own types.
import { BufferGeometry, Mesh, MeshStandardMaterial } from 'three';

import { decodeZyp, expandFacets, toStl, ZypError, type ZypMesh } from 'zyntrax';
import { analyzeSoup, openMesh, packedShare, unpackedStl } from 'zyntrax/analysis';
import { ZYPLoader } from 'zyntrax/three';

export function show(bytes: Uint8Array): Mesh {
  let mesh: ZypMesh;
  try {
    mesh = decodeZyp(bytes);
  } catch (e) {
    if (e instanceof ZypError) console.log(e.message);
    throw e;
  }
  const stl: Uint8Array = toStl(mesh);
  const { positions, normals }: { positions: Float32Array; normals: Float32Array } = expandFacets(mesh, { perCorner: true });
  const opened = openMesh(bytes, 'part.zyp');
  const summary: string = opened.analysis.summary + packedShare(stl.length, opened.analysis.nFacets);
  const again = unpackedStl(opened);
  const a = analyzeSoup(new Uint32Array(positions.buffer), normals);
  console.log(summary, again.length, a.openEdges);
  const loader = new ZYPLoader().setIndexed(true);
  const geometry: BufferGeometry = loader.parse(bytes.buffer);
  // @ts-expect-error: a mesh holds typed arrays
  toStl({ vertices: [0, 0, 0], faces: new Uint32Array(0), header: new Uint8Array(0) });
  loader.load('part.zyp', (g: BufferGeometry) => console.log(g.attributes.position.count), undefined, (err: unknown) => console.log(err));
  void loader.loadAsync('part.zyp').then((g) => g.computeBoundingBox());
  return new Mesh(geometry, new MeshStandardMaterial());
}
