// Vertex welding: facets with explicit corner coordinates become a model with
// a table of distinct vertices and iVertex indices into it.
//
// Two corners are one vertex when x, y and z compare equal as floats (so +0.0
// and -0.0 are one; the one stored is the first seen in file order). A corner
// with a NaN is always a vertex of its own. The table comes out in ascending
// (x, y, z) order, NaN coordinates last, corners of equal order in file
// order; the facets keep their order. The result does not depend on the
// number of threads.
//
// How (mesh/weld.cpp): each thread welds chunk after chunk of records,
// straight into the facet table, through one hash table that all threads
// share (mesh/weld_table). A corner equal to a corner of the facet before it
// (most are, in a mesh of neighbouring facets) takes that corner's vertex
// without a lookup. Each distinct corner keeps the chunk of its first
// appearance, so that the vertex keeps the zeros of the corner first in file
// order whichever thread saw it first. At the end (mesh/weld_finish.cpp) the
// distinct corners are cut into ranges of the (x, y, z) order chosen from a
// sample, each range is sorted on its own, and the ranges follow one another
// in the vertex table.
#pragma once

#include <cstdint>

#include "mesh/stl_model.h"

// Results.
constexpr int32_t kWeldOk = 0;
constexpr int32_t kWeldNoMemory = 5;          // reported as code 40
constexpr int32_t kWeldTooManyVertices = 6;   // reported: indices have 24 bits

// Where the records (binary STL layout, common/stl_format.h) come from.
struct RecordSource {
    // Copies records first .. first + n - 1 into out and returns how many it
    // copied: fewer only at the end of the records (or -1 on a read error).
    // When seekable, it is called for any records, from several threads at
    // once; otherwise only in order, from one thread.
    int64_t (*read)(void* context, int64_t first, int64_t n, uint8_t* out) = nullptr;
    void* context = nullptr;
    bool seekable = false;
};

struct WeldState;
struct Welder {
    WeldState* state = nullptr;
};

// Starts a welding of at most count records into the empty model, expecting
// about expected of them. Welding owns the model's nFacet, f, v and nVertex
// from here.
int32_t WeldStart(Welder* w, StlModel* model, const RecordSource& source, int64_t count, int64_t expected,
                  int32_t threads);
// Reads the records and finds their distinct corners; the model's nFacet is
// then the number of records read and every normal is set. *readError is set
// when the source failed.
int32_t WeldRead(Welder* w, bool* readError);
// Sorts the distinct corners into the model's vertex table, points every
// corner at its vertex and prints the two statistics lines.
int32_t WeldFinish(Welder* w);
// Releases what a welding holds besides the model's tables (safe to repeat).
void WeldRelease(Welder* w);

// All of the above for n records of a source that cannot fail.
int32_t WeldAll(StlModel* model, const RecordSource& source, int64_t n, int32_t threads);
// WeldAll for model->nFacet records held at once.
int32_t WeldVertices(StlModel* model, const uint8_t* records, int32_t threads);
