import { BufferGeometry, Loader, LoadingManager } from 'three';

/** Loads .zyp files into BufferGeometry, as three's STLLoader loads STL. */
export class ZYPLoader extends Loader<BufferGeometry> {
  constructor(manager?: LoadingManager);
  /** Whether parse gives the indexed form (vertex table and index, no normals). */
  indexed: boolean;
  setIndexed(indexed: boolean): this;
  load(
    url: string,
    onLoad: (geometry: BufferGeometry) => void,
    onProgress?: (event: ProgressEvent) => void,
    onError?: (err: unknown) => void,
  ): void;
  /** Non-indexed: positions and the program's facet normals at every corner. Throws ZypError. */
  parse(data: ArrayBufferLike | ArrayBufferView): BufferGeometry;
}
