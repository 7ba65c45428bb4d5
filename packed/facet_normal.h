// The unit normal of a facet, computed from its corners in winding order.
#pragma once

#include <cstdint>

#include "mesh/stl_model.h"

enum class NormalMode { kCheck, kSet };

// Results. Every code but 0 and 1 has bit 8 set.
constexpr int32_t kNormalOk = 0;           // check: agrees; set: stored
constexpr int32_t kNormalReversed = 1;     // check: points against the winding
constexpr int32_t kNormalDegenerate = 257; // cross product shorter than 1e-6
constexpr int32_t kNormalP1IsP0 = 258;     // also, in check: stored normal below 2e-5
constexpr int32_t kNormalP2IsP1 = 259;
constexpr int32_t kNormalP2IsP0 = 260;
constexpr int32_t kNormalDeviates = 275;   // check: |cos| < 0.6

// e is an expanded facet (normal, then corners 0, 1, 2). Set mode writes the
// normal: the unit normal whenever the cross product is longer than 0 (also
// below the degenerate threshold, which still returns 257), (0, 0, 1) for a
// cross product of length 0, (0, 0, 0) when two corners coincide.
int32_t FacetNormal(float e[kExpandedSize], NormalMode mode);

// Both at once, from one computation: returns what the check mode returns
// for e's stored normal, and writes the normal the set mode would store.
int32_t CheckAndRecompute(const float e[kExpandedSize], float recomputed[3]);
