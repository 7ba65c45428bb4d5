// The self-check of a pack: the source model against the model read back.
#pragma once

#include <cstdint>

#include "mesh/normal_diff.h"
#include "mesh/stl_model.h"

// Compares facet by facet: every corner coordinate must be equal (-0.0 and
// +0.0 are; a NaN never differs), every normal component within 0.001 (at
// most one count a facet). Returns kModelsCompared after printing "Ok" or
// the normal summary, or kVertexDiffers after printing the first differing
// coordinate, which ends the run with exit code 1. Facets of the second model beyond the first's
// count have nothing to compare with and are skipped.
constexpr int32_t kModelsCompared = 0;
constexpr int32_t kVertexDiffers = 1;

int32_t CompareModels(const StlModel& first, const StlModel& second);

// Prints what CompareModels prints for two models of equal vertex tables and
// index words, given the facets whose normals differ (in facet order).
int32_t ReportNormalDiffs(const NormalDiff* diffs, int64_t nDiffs);
