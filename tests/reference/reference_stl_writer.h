// A model written as a binary STL file, facet by facet: with the model's
// unpacker (UnpackFile), the way an unpack ran before the streaming unpacker,
// which must write the same bytes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/stl_model.h"

// Results of WriteBinaryStl.
constexpr int32_t kStlWritten = 0;
constexpr int32_t kStlNotCreated = 2;   // reported as code 0x8001
constexpr int32_t kStlWriteFailed = 3;  // reported as code 3

// Writes the models as one binary STL file: the first model's header, the sum
// of the facet counts, then every facet of every model in order, its normal
// as the model holds it and attribute 0.
int32_t WriteBinaryStl(const char* name, const StlModel* models, int32_t nModel);

// The work of WriteBinaryStl on an open stream; name is used in messages.
int32_t WriteStlRecords(FILE* file, const char* name, const StlModel* models, int32_t nModel);
