// A facet whose stored normal differs from the normal that a reader of its
// packed file computes: the self-check of a pack lists them.
#pragma once

#include <cstdint>

// A component differs when the two values are further apart than this.
constexpr double kNormalTolerance = 0.001;

struct NormalDiff {
    int32_t facet;
    int32_t component;  // the first one that differs
    double diff;        // its absolute difference
};
