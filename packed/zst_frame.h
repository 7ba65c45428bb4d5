// A packed model file inside one standard zstd frame (a .zyp.zst file). The
// frame carries the content size and the content checksum: any zstd tool
// turns it back into the plain file, and a reader finds damage that the
// packed file itself could not show. The packed bytes inside are those of a
// plain pack.
#pragma once

#include <cstdint>

// The level a frame is written at unless the program is told another one
// through kZstLevelVariable: the one whose pack stays within 1.25 times the
// time of a plain pack on large meshes (bench/RESULTS.md).
constexpr int32_t kZstDefaultLevel = 1;
constexpr char kZstLevelVariable[] = "ZYNTRAX_ZST_LEVEL";
// Stands for a level whose text is none, refused by a run that would use it.
constexpr int32_t kZstBadLevel = INT32_MIN;

// Whether name ends in ".zst", in any case.
bool IsZstName(const char* name);

// Whether the bytes start with the magic number of a zstd frame.
bool HasZstMagic(const uint8_t* data, int64_t size);

// The level a text names: a whole number from 1 to libzstd's highest, or a
// negative one down to its fastest; kZstBadLevel for anything else.
int32_t ParseZstLevel(const char* text);

// Compresses size bytes into one frame with their size and checksum, on up
// to threads threads when they are many (the frame's bytes do not depend on
// the number). Returns the frame (malloc'd) and its length in *frameSize, or
// null when memory runs out.
uint8_t* MakeZstFrame(const uint8_t* data, int64_t size, int32_t level, int32_t threads, int64_t* frameSize);

// Whether the size bytes at frame are exactly one sound frame holding exactly
// length bytes, decoded into out (checksum verified).
bool DecodeZstFrame(const uint8_t* frame, int64_t size, uint8_t* out, int64_t length);

// Results of UnframeZyp.
constexpr int32_t kUnframed = 0;
constexpr int32_t kFrameDamaged = 1;
constexpr int32_t kFrameNoMemory = 2;

// Replaces *data (malloc'd, *size bytes starting with the magic number) by
// the packed file its frame holds, with padding zero bytes behind it. The
// frame must be one whole frame with its content size and checksum, nothing
// behind it. Its first bytes are decoded first: for a packed file of the
// current method the frame may hold no more than that file's counts can
// need, and its content is decoded into one block of that size; anything else
// (no packed file, another method) is checked to the frame's end in small
// pieces, and only the first bytes, which say what it is, are kept.
int32_t UnframeZyp(uint8_t** data, int64_t* size, int64_t padding);
