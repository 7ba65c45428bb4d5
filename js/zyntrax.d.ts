/** A mesh as a .zyp file holds it. */
export interface ZypMesh {
  /** x, y, z of every vertex, bit for bit (NaN payloads too). */
  vertices: Float32Array;
  /** Corner indices 0, 1, 2 of every facet. */
  faces: Uint32Array;
  /** The STL header text up to its first zero byte (at most 80 bytes). */
  header: Uint8Array;
}

/** A file the program refuses, with the program's message. */
export class ZypError extends Error {
  name: 'ZypError';
}

export const MSG_INVALID: 'Invalid file format';
export const MSG_DAMAGED: 'Damaged ZYP file';
export const MSG_OLD_METHOD: 'Sorry, old pack method';
export const MSG_UNKNOWN_METHOD: 'Sorry, unknown pack method';

/** Decodes the bytes of a .zyp file. Throws ZypError (or RangeError when memory runs out). */
export function decodeZyp(bytes: ArrayBufferLike | ArrayBufferView): ZypMesh;

/** The bytes of the binary STL file the program unpacks the mesh to. */
export function toStl(mesh: ZypMesh): Uint8Array;

/** Every facet's corners and the program's normal, one a facet or, with perCorner, one a corner. */
export function expandFacets(mesh: ZypMesh, options?: { perCorner?: boolean }): {
  positions: Float32Array;
  normals: Float32Array;
};
