// Writes a welded model as a packed model file (layout: pack_format.h),
// counting the mesh's defects on the way and printing their summary and the
// file's length.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mesh/stl_model.h"

// Results of PackModel. kPackFailed comes after reporting that the file
// cannot be opened (code 0x8002) or written (code 3), that a facet refers to
// a vertex outside the table, or that memory ran out. The model is not changed.
constexpr int32_t kPackWritten = 0;
constexpr int32_t kPackFailed = 1;

int32_t PackModel(const char* name, const StlModel* model);

// The work of PackModel on an open stream; name is used in messages.
int32_t WritePackedModel(FILE* file, const char* name, const StlModel* model);
