// Deterministic test meshes for the benchmarks (make_mesh and bench_*.cpp).
//
//   strip     a closed torus of rows x columns quads, two triangles each,
//             emitted row by row as a triangle strip: every facet after the
//             first of a row shares an edge with the facet before it, run the
//             other way, and that edge does not pass through the earlier
//             facet's corner 0. Outward winding, unit normals stored.
//   shuffled  the facets of strip in a fixed pseudo-random order.
//   soup      separate triangles that share no corner (3 n distinct corners).
//
// strip and shuffled hold 2 x rows x columns facets, the nearest such count at
// or above the one asked for (at least 18); soup holds exactly the count.
//
// The bytes depend only on the arguments: sines, cosines and random numbers
// are computed here in plain double arithmetic, not taken from a library
// whose results may differ from one system to another.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

struct MeshPoint {
    float x, y, z;
};

struct MeshTriangle {
    MeshPoint normal;
    MeshPoint corner[3];
};

// kind is "strip", "shuffled" or "soup"; an unknown kind gives no facets.
std::vector<MeshTriangle> MakeMesh(const std::string& kind, int64_t facets);

// The 50-byte binary STL records of the mesh (attribute 0), without the head.
std::vector<uint8_t> BinaryRecords(const std::vector<MeshTriangle>& mesh);

// Whole files. Both return false when a write fails.
bool WriteBinaryMesh(FILE* out, const std::vector<MeshTriangle>& mesh, const std::string& kind);
bool WriteAsciiMesh(FILE* out, const std::vector<MeshTriangle>& mesh, const std::string& kind);

// The ASCII file as one string.
std::string AsciiText(const std::vector<MeshTriangle>& mesh, const std::string& kind);

}  // namespace bench
