// Loads an ASCII or binary STL file into a model, welded (mesh/weld.h).
//
// An ASCII file is first converted into a private temporary binary STL file
// in the current directory (unnamed where the file system allows it, else
// "$TMPSTL." and random letters, created exclusively; messages use that name),
// which is read like any binary file and removed on every path.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/stl_model.h"

// Results of ReadStl, one number each; every cause is reported where it is
// met.
constexpr int32_t kStlLoaded = 0;
constexpr int32_t kStlBadText = 1;          // a syntax error within the text's first 10 facets,
                                            // or its conversion could not be read or written
constexpr int32_t kStlNotOpened = 2;        // the file cannot be opened
constexpr int32_t kStlNotText = 8;          // the text does not begin with the word "solid"
constexpr int32_t kStlUnreadable = 3;       // header short, no record, a read error, temporary file not
                                            // created, not a regular file
constexpr int32_t kStlNegativeCount = 4;
constexpr int32_t kStlNoMemory = 5;         // outside the welding
constexpr int32_t kStlTooManyVertices = 6;  // more distinct corners than 24-bit indices hold
constexpr int32_t kStlWeldNoMemory = 7;     // the run ends with exit code 5

// Loads the file with up to threads threads.
int32_t ReadStl(const char* name, StlModel* model, int32_t threads);

// The work of ReadStl for a binary STL stream positioned at its header.
int32_t ReadStlRecords(FILE* file, const char* name, StlModel* model, int32_t threads);
