// ZYPLoader: .zyp files into three.js geometry, shaped like three's STLLoader.
//
//   import { ZYPLoader } from 'zyntrax/three';
//   new ZYPLoader().load('part.zyp', (geometry) => scene.add(new Mesh(geometry, material)));
//
// parse() gives a non-indexed BufferGeometry: every facet's three corners
// (bit for bit as the file holds them) with the facet's normal at each
// corner, the normal the program's unpacked STL carries. With setIndexed(true)
// it gives the file's own form instead: the vertex table as positions and
// the facets' corner indices as the index (one vertex is shared by facets
// of different normals, so this form has no normal attribute).
import { BufferAttribute, BufferGeometry, FileLoader, Loader } from 'three';

import { decodeZyp, expandFacets } from './zyntrax.js';

export class ZYPLoader extends Loader {
  constructor(manager) {
    super(manager);
    this.indexed = false;
  }

  setIndexed(indexed) {
    this.indexed = indexed;
    return this;
  }

  load(url, onLoad, onProgress, onError) {
    const loader = new FileLoader(this.manager);
    loader.setPath(this.path);
    loader.setResponseType('arraybuffer');
    loader.setRequestHeader(this.requestHeader);
    loader.setWithCredentials(this.withCredentials);
    loader.load(url, (data) => {
      try {
        onLoad(this.parse(data));
      } catch (e) {
        if (onError) onError(e); else console.error(e);
        this.manager.itemError(url);
      }
    }, onProgress, onError);
  }

  parse(data) {
    const mesh = decodeZyp(data);
    const geometry = new BufferGeometry();
    if (this.indexed) {
      geometry.setAttribute('position', new BufferAttribute(mesh.vertices, 3));
      geometry.setIndex(new BufferAttribute(mesh.faces, 1));
    } else {
      const { positions, normals } = expandFacets(mesh, { perCorner: true });
      geometry.setAttribute('position', new BufferAttribute(positions, 3));
      geometry.setAttribute('normal', new BufferAttribute(normals, 3));
    }
    geometry.userData.header = mesh.header;
    return geometry;
  }
}
