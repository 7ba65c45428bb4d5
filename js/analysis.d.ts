import { ZypMesh } from './zyntrax.js';

/** The counts the program prints after packing a mesh. */
export interface MeshDefects {
  total: number;
  invalidNormal: number;
  degenerated: number;
  otherNormal: number;
  mutualOrientation: number;
}

export interface MeshAnalysis {
  nFacets: number;
  /** Distinct corners, as the program welds them and prints their count. */
  nVertices: number;
  defects: MeshDefects;
  /** The summary lines as the program prints them ('' for a sound mesh). */
  summary: string;
  /** A kind a facet: 0 sound, 1 invalid normal, 2 degenerated, 3 other normal error, 4 orientation. */
  kinds: Uint8Array;
  /** Edges of one facet only. */
  openEdges: number;
  /** Facet and corner k of every open edge (the edge from corner k to k + 1). */
  openEdgeList: Int32Array;
  /** 1 for a facet with an open edge. */
  openEdgeFacets: Uint8Array;
  welded: { vertices: Float32Array; faces: Uint32Array };
  /** The length of the .zyp file the program writes for this mesh. */
  packedBytes: number;
}

export const FACET_SOUND: 0;
export const FACET_INVALID_NORMAL: 1;
export const FACET_DEGENERATED: 2;
export const FACET_OTHER_NORMAL: 3;
export const FACET_ORIENTATION: 4;

export function analyzeSoup(corners: Uint32Array, normals: Float32Array): MeshAnalysis;
export function summaryText(d: MeshDefects): string;
/** The share of a .zyp of this length against binary STL, as the program prints it ("18.3%"). */
export function packedShare(bytes: number, nFacets: number): string;
export function looksLikeAsciiStl(bytes: Uint8Array): boolean;
export function readBinaryStl(bytes: ArrayBuffer | Uint8Array, name?: string): {
  corners: Uint32Array; normals: Float32Array; header: Uint8Array; count: number; nRead: number; note: string;
};

export interface OpenedMesh {
  kind: 'zyp' | 'stl';
  ascii?: boolean;
  stl?: { note: string };
  positions: Float32Array;
  normals: Float32Array;
  corners: Uint32Array;
  header: Uint8Array;
  mesh?: ZypMesh;
  analysis: MeshAnalysis;
}
/** A .zyp or STL file with its analysis; name is used in messages. Throws ZypError with the program's message. */
export function openMesh(bytes: Uint8Array, name?: string): OpenedMesh;
/** The bytes of the program's unpack after it packs this file. */
export function unpackedStl(opened: OpenedMesh): Uint8Array;
