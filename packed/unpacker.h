// Reads a packed model file into an empty model, recomputing every normal.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/stl_model.h"

// Results of Unpack. The model's tables belong to it from the moment they
// are allocated, also when decoding fails later.
constexpr int32_t kUnpacked = 0;
constexpr int32_t kUnpackFailed = 1;      // after the cause was reported
// UnpackFile only: the file is of the old method, which Unpack hands on.
constexpr int32_t kUnpackOldMethod = -2;

int32_t Unpack(const char* name, StlModel* model);
// The same for the file at path, printed and reported as name.
int32_t UnpackFileNamed(const char* path, const char* name, StlModel* model);

// The work of Unpack on an open stream: reads it to its end and decodes it.
// name is used in messages only.
int32_t UnpackFile(FILE* file, const char* name, StlModel* model);

// Reads the rest of a stream into a new buffer with 4 zero bytes beyond its
// *size bytes (the bit reader loads 4 bytes at a time). Returns null, with
// *failure set to kMsgNoMemory or kMsgReadError, when it cannot.
constexpr int64_t kReadPadding = 4;
uint8_t* ReadWholeStream(FILE* file, int64_t* size, int32_t* failure);
