// The self-check of a pack: the source model against the model read back.
#pragma once

#include <cstdint>

#include "mesh/stl_model.h"

// Compares facet by facet: every corner coordinate must be equal (-0.0 and
// +0.0 are; a NaN never differs), every normal component within 0.001 (at
// most one count a facet). Returns 0 after printing "Ok" or the normal
// summary, or 1 after printing the first differing coordinate, which ends
// the run with exit code 1. Facets of the second model beyond the first's
// count have nothing to compare with and are skipped.
int32_t CompareModels(const StlModel& first, const StlModel& second);
