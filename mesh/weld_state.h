// The state of a welding (mesh/weld.h), shared by its reading and its
// finishing. Used by the welding only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "mesh/weld.h"
#include "mesh/weld_table.h"

constexpr int32_t kMaxRanges = 64;

struct WeldState {
    StlModel* model = nullptr;
    RecordSource source;
    int64_t count = 0;
    int64_t capacity = 0;  // facets model->f has room for
    int32_t threads = 1;
    // The table's slots lie in memory allocated with AllocateTable and
    // written by the welding's threads before the first lookup.
    CornerTable table;
    size_t slotBytes = 0;
    std::mutex reading;  // a source that cannot seek is read in order, under it
    // Set when there are more distinct corners than a model may have vertices,
    // too many to count them all.
    bool tooMany = false;
};

// Release the welding and report that memory ran out, or that there are
// nDistinct distinct corners (0: more than a model may have vertices).
int32_t WeldNoMemory(Welder* w);
int32_t WeldTooManyVertices(Welder* w, int64_t nDistinct);
