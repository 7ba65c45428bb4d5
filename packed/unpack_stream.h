// Unpacking a packed model file straight into a binary STL file, without a
// facet table: the bytes and the console text are those of the model's
// unpacker (UnpackFileNamed) followed by writing the model's facets in order.
//
// The file is read and every record decoded once, in order, before any output
// is made: a damaged file is found, and reported exactly as the model's
// unpacker reports it, before the output exists. That pass keeps a checkpoint
// every kStreamChunkFacets facets; the write step then decodes the chunks
// between checkpoints again on several threads, computes each facet's normal
// (FacetNormal in set mode, as the model's unpacker does), lays out the
// 50-byte records in reused buffers and writes them in order from one thread
// at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#include "packed/unpacker.h"  // the results

// Facets between two checkpoints, and in one chunk of the write step.
constexpr int32_t kStreamChunkFacets = 1 << 14;

struct StreamUnpackState;
struct StreamUnpacker {
    StreamUnpackState* state = nullptr;
};

// Opens and reads the whole file and decodes every record: prints
// "\nReading file <name>", the progress dot and every message of a refused or
// damaged file, as UnpackFileNamed does. Takes the memory of a write step on up to
// threads threads too (fewer for a small mesh). Returns kUnpacked, or
// kUnpackFailed after the report.
int32_t StartStreamUnpack(StreamUnpacker* u, const char* zypName, int32_t threads);

// The same on an open stream, as UnpackFile: nothing is printed before the
// reading, and a file of the old method returns kUnpackOldMethod unreported.
// name is used in messages.
int32_t StartStreamUnpackFile(StreamUnpacker* u, FILE* stream, const char* name, int32_t threads);

// Writes the binary STL file of a started unpacker to an open stream from its
// position (a regular file is first given its final length): the header
// text, the facet count, each facet's record with its normal recomputed and
// attribute 0. name is used in messages. Returns kUnpacked, or kUnpackFailed
// after reporting "Write error" and the name; the stream is not closed.
int32_t WriteStreamUnpack(StreamUnpacker* u, FILE* file, const char* name);

// Releases what the unpacker holds (safe to repeat).
void ReleaseStreamUnpack(StreamUnpacker* u);

// The unpack run: StartStreamUnpack, then "\nWrite STL: " (flushed), the
// output created beside its name (0x8001 "File not found" and its name when
// it cannot be), written, synced and put in place (common/output_file.h); a
// new one takes the packed file's permission bits. Returns kUnpacked or
// kUnpackFailed.
int32_t UnpackToStl(const char* zypName, const char* stlName, int32_t threads);
