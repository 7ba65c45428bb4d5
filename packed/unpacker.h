// Reads a packed model file into an empty model, recomputing every normal.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/stl_model.h"

// Returns 0 when the model was filled, 1 after an error was reported. The
// model's tables belong to it from the moment they are allocated, also when
// decoding fails later.
int32_t Unpack(const char* name, StlModel* model);

// Result of UnpackFile for a file of the old method, which Unpack hands on.
constexpr int32_t kUnpackOldMethod = -2;

// The work of Unpack on an open stream: reads it to its end and decodes it.
// name is used in messages only.
int32_t UnpackFile(FILE* file, const char* name, StlModel* model);

// Reads the rest of a stream into a new malloc'd buffer with 4 zero bytes
// beyond its *size bytes (the bit reader loads 4 bytes at a time). Returns
// null after reporting code 40, or code 2 with name on a read error.
uint8_t* ReadWholeStream(FILE* file, const char* name, int64_t* size);
