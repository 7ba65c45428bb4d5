// Files of the old pack method (method 1) are recognised and refused.
#pragma once

#include <cstdint>

#include "mesh/stl_model.h"

// Reopens the file, checks its signature and answers "Sorry, old pack
// method". Always returns 1; the model (which may be null) stays empty.
int32_t UnpackOld(const char* name, StlModel* model);
// The same for the file at path, printed and reported as name.
int32_t UnpackOldNamed(const char* path, const char* name, StlModel* model);
