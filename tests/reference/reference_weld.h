// The welding as first written: one quicksort of all 3F corners under
// CompareCorners and one pass that opens a vertex at every change of key.
// Tests check the fast welding against it.
#pragma once

#include <cstdint>

#include "mesh/stl_model.h"

struct CornerEntry {
    float x, y, z;
    int32_t facet;
    int32_t corner;
};

// 1 when a comes after b, -1 when before, 0 when equal; lexicographic over
// x, y, z as floats (a NaN compares neither way and falls through to the next
// coordinate, or to "before" at z).
int CompareCorners(const CornerEntry& a, const CornerEntry& b);

// Sorts e[lo..hi] (inclusive) in place. Recurses into the smaller part only.
void SortCorners(CornerEntry* e, int32_t lo, int32_t hi);

// Welds model->nFacet records of 50 bytes into the empty model, printing the
// two statistics lines. Returns 0, or 5 when memory runs out.
int32_t ReferenceWeld(StlModel* model, const uint8_t* records);
