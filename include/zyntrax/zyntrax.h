// Zyntrax: triangle meshes in lossless .zyp files, from C++.
//
// A .zyp file holds one triangle mesh: a table of distinct vertices and, for
// every facet, the indices of its three corners, in far fewer bytes than
// binary STL. It keeps
//   - every vertex coordinate bit for bit (infinities and NaN patterns too),
//   - every facet and every facet's corner order (hence its orientation),
//   - the STL header text up to its first zero byte (at most 80 bytes);
// it drops
//   - the facet normals (a reader recomputes each from its corners),
//   - the two attribute bytes of every binary STL record (where some
//     exporters keep per-facet colours).
// Corners that are equal as floats are one vertex: +0.0 and -0.0 are one, and
// the one first seen is kept. A mesh holds at most 2^24 distinct vertices.
//
// Every call is silent: what the command-line program would print comes back
// in the Result. Every call that opens a file reads only a regular file: a
// folder, a pipe or a device is refused (Status::kRefused) without a byte
// read or a wait. No call touches any state beyond its arguments and the files
// it names, so several threads may use the library at once on different
// files. The calls that read or write files make an output appear whole or not
// at all (written under a temporary name beside it, renamed when complete).
//
// Linking: find_package(Zyntrax) and the target Zyntrax::zyntrax, or
// pkg-config zyntrax.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zyntrax/zyntrax_version.h"  // ZYNTRAX_VERSION_MAJOR, _MINOR, _STRING

#if defined(ZYNTRAX_BUILDING)
#define ZYNTRAX_API __attribute__((visibility("default")))
#else
#define ZYNTRAX_API
#endif

namespace zyntrax {

// The kind of a failure.
enum class Status {
    kOk,
    kNotFound,         // an input (or an output's folder) that does not exist
    kCannotRead,       // a file that cannot be opened or read
    kCannotWrite,      // an output that cannot be created, written or put in place
    kNotZyp,           // "Invalid file format": no .zyp file at all
    kOldMethod,        // "Sorry, old pack method"
    kUnknownMethod,    // "Sorry, unknown pack method"
    kDamaged,          // contents that cannot be what they claim: a damaged .zyp, an STL syntax error...
    kTooManyVertices,  // more than 2^24 distinct vertices
    kNoMemory,         // memory ran out
    kRefused,          // refused before anything was read or written: an output that is the
                       // input, a folder, a pipe or a device named as a file...
};

// What a call gives back besides its output.
struct Result {
    // True when the call did what it was asked.
    bool ok = true;
    // What kind of failure it was; Status::kOk on success.
    Status status = Status::kOk;
    // On a failure, what the command-line program would end with: 1, or 5
    // when memory ran out while the vertices were welded.
    int exitCode = 0;
    // On a failure, its message as the program prints it (from the error
    // table: "File not found part.stl", "Damaged ZYP file", "Can't allocate
    // memory", ...), without the line break in front. Never empty on a
    // failure.
    std::string message;
    // On a failure, the file it concerns, where there is one.
    std::string fileName;
    // On a failure to open or create a file, the errno that gave (ENOENT,
    // EACCES...); 0 otherwise.
    int systemError = 0;
    // Everything the command-line program would have printed on standard
    // output for the same work, byte for byte.
    std::string console;

    explicit operator bool() const { return ok; }
};

// A triangle mesh in indexed form.
struct Mesh {
    std::vector<float> vertices;   // x, y, z of every vertex, one after the other
    std::vector<uint32_t> faces;   // the indices of corners 0, 1, 2 of every facet
    std::string header;            // the STL header text, at most 80 bytes

    size_t VertexCount() const { return vertices.size() / 3; }
    size_t FacetCount() const { return faces.size() / 3; }
};

// threads: how many threads a call may use; 0 means every CPU the process
// may run on (sched_getaffinity, so taskset and container limits count). The
// results do not depend on it.
constexpr int kAllCpus = 0;

// ---- reading .zyp

// Reads a .zyp file (or the bytes of one) into mesh. Fails, with the
// program's message, on a file that cannot be opened or read ("Read error"),
// one that is no .zyp file ("Invalid file format"), of another method
// ("Sorry, old pack method", "Sorry, unknown pack method"), or damaged
// ("Damaged ZYP file"); mesh is then empty. A .zyp inside a zstd frame (a
// .zyp.zst file, found by its magic number) reads as the .zyp it holds.
ZYNTRAX_API Result ReadZyp(const std::string& path, Mesh* mesh, int threads = kAllCpus);
ZYNTRAX_API Result ReadZypBytes(const void* data, size_t size, Mesh* mesh, int threads = kAllCpus);

// The binary STL file the program's unpack writes for the bytes of a .zyp
// file: its header text, every facet with its normal recomputed, attribute 0.
// Fails as ReadZypBytes does.
ZYNTRAX_API Result ZypBytesToStl(const void* data, size_t size, std::string* stl, int threads = kAllCpus);

// ---- making and packing meshes

// Welds triangle soup, nine floats a facet (corners 0, 1, 2 with x, y, z
// each), into mesh, as the program welds an STL file: the vertex table in
// ascending (x, y, z) order. Fails on more than 2^24 distinct corners ("Too
// many vertices") or when memory runs out (exit code 5).
ZYNTRAX_API Result MeshFromTriangles(const float* triangles, size_t nFacets, Mesh* mesh, int threads = kAllCpus);

// Packs mesh into the bytes of a .zyp file and checks them by decoding them
// against mesh. The vertex table is stored in the order given: for a mesh as
// MeshFromTriangles, ReadStl or ReadZyp give it, the bytes are those the
// program writes for an STL file of the same facets and header. Fails on a corner index outside the vertex
// table or more than 2^24 vertices ("Damaged internal Cloud file", "Too many
// vertices").
ZYNTRAX_API Result PackMesh(const Mesh& mesh, std::string* zyp, int threads = kAllCpus);
// The same into a file, read back from disk and checked as the program
// checks every pack; a path ending in .zst gets the bytes inside a zstd frame
// (zstd level 1), as the program writes them.
ZYNTRAX_API Result PackMeshToFile(const Mesh& mesh, const std::string& path, int threads = kAllCpus);

// ---- STL files

// Reads an ASCII or binary STL file into mesh, welded as above. (An ASCII
// file goes through a temporary binary file in the current folder.) Fails
// with the program's messages for STL input.
ZYNTRAX_API Result ReadStl(const std::string& path, Mesh* mesh, int threads = kAllCpus);

// Pack and unpack runs as the command line runs them, verified, without
// printing: PackStlFile packs and UnpackZypFile unpacks, whatever the names
// look like (other extensions, dots in folders, "./"). For the names the
// command line "zyntrax stl zyp" and "zyntrax zyp stl" accepts,
// Result::console holds what the program prints, banner included. The
// program's checks of a run are made (an output that is the input, an input
// that is not a regular file... are refused). An empty output name takes
// the program's default: the input's name with the text of its last path
// component from that component's first '.' on replaced (my.dir/part.v2.stl
// gives my.dir/part.zyp), refused when only the extension would be left.
ZYNTRAX_API Result PackStlFile(const std::string& stlPath, const std::string& zypPath, int threads = kAllCpus);
ZYNTRAX_API Result UnpackZypFile(const std::string& zypPath, const std::string& stlPath, int threads = kAllCpus);

// The version of the library loaded ("0.35"), which a program built against
// another header's ZYNTRAX_VERSION_STRING may compare with it.
ZYNTRAX_API const char* Version();

}  // namespace zyntrax
