// Loads an ASCII or binary STL file into a model, welded (mesh/weld.h).
//
// An ASCII file is first converted into a binary STL file under a fresh name
// in the current directory ("$TMPSTL." and random letters, created exclusively),
// which is read like any binary file and removed on every path.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/stl_model.h"

// Results of ReadStl and ReadBinaryStl; every cause is reported where it is met.
constexpr int32_t kStlNoModel = 1;          // also: a syntax error in the text
constexpr int32_t kStlCannotOpen = 2;       // also: the text's first word is not "solid"
constexpr int32_t kStlUnreadable = 3;       // header short, no record, temp file not created
constexpr int32_t kStlNegativeCount = 4;
constexpr int32_t kStlNoMemory = 5;
constexpr int32_t kStlTooManyVertices = 6;  // more distinct corners than 24-bit indices hold
constexpr int32_t kStlWeldNoMemory = 7;     // the run ends with exit code 5

int32_t ReadStl(const char* name, StlModel* model);
int32_t ReadBinaryStl(const char* name, StlModel* model);

// The work of ReadBinaryStl on an open stream positioned at the header.
int32_t ReadStlRecords(FILE* file, const char* name, StlModel* model);

// True when a file whose first word is "solid" is binary after all: its length
// is 84 + 50 c to 84 + 50 c + 49 bytes for the count c at offset 80.
bool IsBinaryBySize(int64_t length, uint32_t count);
