// Vertex welding: facets with explicit corner coordinates become a model with
// a table of distinct vertices and iVertex indices into it.
//
// Two corners are one vertex when x, y and z compare equal as floats (so +0.0
// and -0.0 are one; which of them is stored is the first one seen). A corner
// with a NaN is always a vertex of its own. The table comes out in ascending
// (x, y, z) order, NaN coordinates last; the facets keep their order.
//
// The distinct corners are gathered in order of first appearance, found
// through a hash table that holds each with its id, and only they are sorted
// at the end, so the cost follows the number of corners once and the number
// of distinct vertices in a radix sort. Records (binary STL layout,
// common/stl_format.h) can be fed block by block, so that a reader need not
// hold a file's records all at once.
#pragma once

#include <cstdint>

#include "mesh/stl_model.h"

// Results.
constexpr int32_t kWeldOk = 0;
constexpr int32_t kWeldNoMemory = 5;          // reported as code 40
constexpr int32_t kWeldTooManyVertices = 6;   // reported: indices have 24 bits

struct WeldSlot {
    uint32_t corner[3];
    uint32_t id;
};

struct Welder {
    StlModel* model = nullptr;
    int32_t capacity = 0;          // facets model->f has room for
    uint32_t (*distinct)[3] = nullptr;  // coordinate bits of each distinct corner, by id
    int64_t nDistinct = 0;
    int64_t distinctRoom = 0;
    WeldSlot* table = nullptr;     // the non-NaN distinct corners, open addressing
    uint32_t tableBits = 0;        // the table has 2^tableBits slots
    int64_t nTable = 0;
    // The corners of the last facet added and their ids.
    uint32_t lastCorner[3][3] = {};
    uint32_t lastId[3] = {};
    bool hasLast = false;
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
