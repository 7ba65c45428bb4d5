// Reading a packed model file (layout: pack_format.h), in two ways:
// - The program's unpack uses the streaming unpacker (unpack_stream.h):
//   StartStreamUnpack reads the file whole with OpenPackedFile and checks its
//   records with DecodeRecords, WriteStreamUnpack writes the STL file
//   straight from them, without a facet table.
// - A pack's self-check reads its file back with ReadBackMatches
//   (read_back.h); only when that finds it amiss does it fall back on
//   UnpackFileNamed, which decodes the file into a model, every normal
//   recomputed, for the full comparison that says what is wrong. UnpackFile
//   is the same on an open stream (fuzzing, tests and benchmarks give it
//   bytes).
// Both share the reading, the header checks and the decoding below.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/stl_model.h"
#include "packed/decoder.h"
#include "packed/pack_format.h"

// Results of the unpackers. The model's tables belong to it from the moment
// they are allocated, also when decoding fails later.
constexpr int32_t kUnpacked = 0;
constexpr int32_t kUnpackFailed = 1;      // after the cause was reported
// The readers of streams only: the file is of the old method, which the
// readers of named files refuse (unpack_old.h).
constexpr int32_t kUnpackOldMethod = -2;

// Reads the file at path into an empty model, printed and reported as name.
int32_t UnpackFileNamed(const char* path, const char* name, StlModel* model);

// The same on an open stream: reads it to its end and decodes it. Prints
// nothing before the reading; name is used in messages only.
int32_t UnpackFile(FILE* file, const char* name, StlModel* model);

// Reads the rest of a stream into a new buffer with 4 zero bytes beyond its
// *size bytes (the bit reader loads 4 bytes at a time). A regular file is
// read into one allocation of its length (from fstat), a large one on up to
// threads threads; a stream over memory is measured by its end; anything
// else (a pipe) grows as it is read, and a folder is refused. Returns null,
// with *failure set to kMsgNoMemory or kMsgReadError, when it cannot.
constexpr int64_t kReadPadding = 4;
// No stream longer than this is read (its length and the padding stay far
// from the limits of the types that count them).
constexpr int64_t kMaxStreamBytes = int64_t(1) << 62;
uint8_t* ReadWholeStream(FILE* file, int64_t* size, int32_t* failure, int32_t threads);

// Reads length bytes of the file from offset start into data, in pieces on up
// to threads threads. Returns the bytes read up to the first short piece (the
// file's end), or -1 on a read error.
int64_t ReadPieces(int fd, int64_t start, uint8_t* data, int64_t length, int32_t threads);

// The steps shared by the model's unpacker and the streaming one.

// A packed model file read whole, its header checked and its counts within
// its length.
struct PackedFile {
    uint8_t* data = nullptr;  // malloc'd, kReadPadding zero bytes behind size; freed by its user
    int64_t size = 0;
    PackHeader header = {};
};

// The work of UnpackFile before any decoding: reads the stream to its end and
// checks the header and that the counts fit the file. Every failure is
// reported but the old method, which returns kUnpackOldMethod; *file then
// holds nothing.
int32_t ReadPackedFile(FILE* stream, const char* name, PackedFile* file, int32_t threads);

// The same for the file at path, named name: prints "\nReading file <name>"
// once it is open, and hands a file of the old method to UnpackOldNamed.
int32_t OpenPackedFile(const char* path, const char* name, PackedFile* file, int32_t threads);

// The STL header text a packed file carries, zero-filled to 80 bytes.
void StlHeaderText(const PackHeader& h, char text[kStlHeaderSize]);

// Decodes the vertex section of n vertices.
void DecodeVertices(const uint8_t* section, int32_t n, Vertex* out);

// Where decoded corner indices go: store(context, first, n, idx) takes those
// of facets first .. first + n - 1.
struct CornerStore {
    void (*store)(void* context, int32_t first, int32_t n, const int32_t (*idx)[3]) = nullptr;
    void* context = nullptr;
};
// The corners into the facets' iVertex.
CornerStore IntoFacets(Facet* facets);

// Decodes every facet record in order, printing the progress dot before facet
// kDotFacet and the marks of a bad edge code as the program always has; a
// damaged record is reported. The corners go to corners (nowhere when it has
// no store); when checkpoints is not null, the checkpoint of every facet
// k * every is kept there. *decoded counts the facets decoded (before the
// damaged one).
int32_t DecodeRecords(const Decoder& d, const CornerStore& corners, RecordCheckpoint* checkpoints, int32_t every,
                      int32_t* decoded);
