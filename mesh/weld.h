// Vertex welding: facets with explicit corner coordinates become a model with
// a table of distinct vertices and iVertex indices into it.
//
// Two corners are one vertex when x, y and z compare equal as floats (so +0.0
// and -0.0 are one; which of them is stored is the first one seen). A corner
// with a NaN is always a vertex of its own. The table comes out in ascending
// (x, y, z) order, NaN coordinates last; the facets keep their order.
//
// Corners are gathered through a hash table of the distinct ones, and only
// those are sorted: the cost follows the number of corners once and the number
// of distinct vertices log-linearly, and records can be fed block by block, so
// that a reader need not hold a file's records all at once.
#pragma once

#include <cstdint>

#include "mesh/stl_model.h"

// Results.
constexpr int32_t kWeldNoMemory = 5;          // reported as code 40
constexpr int32_t kWeldTooManyVertices = 6;   // reported: indices have 24 bits

struct CornerSlot;

struct Welder {
    StlModel* model = nullptr;
    int32_t capacity = 0;        // facets model->f has room for
    CornerSlot* slots = nullptr; // open addressing, a power of two in size
    uint32_t slotBits = 0;
    int64_t nDistinct = 0;
};

// Starts a welding into the empty model, with room for expected facets (more
// may be added). Welding owns the model's nFacet, f, v and nVertex from here.
int32_t WeldStart(Welder* w, StlModel* model, int32_t expected);
// Adds n binary STL records (50 bytes each): normal copied bit for bit,
// corners looked up among the distinct vertices.
int32_t WeldAdd(Welder* w, const uint8_t* records, int32_t n);
// Sorts the distinct vertices into the model's table, points every corner at
// its vertex and prints the two statistics lines.
int32_t WeldFinish(Welder* w);
// Releases what a welding holds besides the model's tables (safe to repeat).
void WeldRelease(Welder* w);

// All of the above for model->nFacet records held at once.
int32_t WeldVertices(StlModel* model, const uint8_t* records);
