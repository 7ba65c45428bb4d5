// The in-memory triangle mesh: a table of distinct vertices and facets that
// refer to it by index, plus the 80-byte header text that travels with it.
//
// Each iVertex word holds a vertex index in its low 24 bits, so a model has at
// most 2^24 vertices. Bits 24..31 are always 0 in a loaded model: the packed
// format reserves them, and the comparison reads whole words.
//
// A model owns v and f (malloc'd) and releases them when destroyed. The
// loaders (welding, unpacker) allocate them into an empty model.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/stl_format.h"

constexpr int32_t kIndexMask = 0xFFFFFF;
constexpr int32_t kMaxVertices = 1 << 24;

struct Vertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Facet {
    float normal[3];
    int32_t iVertex[3];
};

class StlModel {
public:
    StlModel() = default;
    ~StlModel();
    StlModel(const StlModel&) = delete;
    StlModel& operator=(const StlModel&) = delete;

    int32_t nVertex = 0;
    Vertex* v = nullptr;
    int32_t nFacet = 0;
    Facet* f = nullptr;
    // Header text; it has no terminating zero when all 80 bytes are used.
    char header[kStlHeaderSize] = {};
};

// Expanded facet: normal x, y, z, then corners 0, 1, 2 with x, y, z each, the
// order of the first 48 bytes of a binary STL record.
constexpr int kExpandedSize = 12;

// Fills out[12] from the facet and the vertex table. Returns 0, or 1 when a
// corner index is not below count; nothing is read from the table for it.
int32_t ExpandFacet(float out[kExpandedSize], const Facet& facet, const Vertex* table, int32_t count);

// Asks the memory system early for the corners of facet i (when the model has
// that facet): the vertex table is sorted by position, so facets reach into it
// all over, and passes over the facets fetch a few facets ahead.
// (Always inlined: as a call it has no visible effect, and compilers drop it.)
[[gnu::always_inline]] inline void PrefetchCorners(const StlModel& m, int32_t i)
{
    if (i >= m.nFacet)
        return;
    for (int c = 0; c < 3; ++c) {
        const int32_t idx = m.f[i].iVertex[c] & kIndexMask;
        if (idx < m.nVertex)
            __builtin_prefetch(&m.v[idx]);
    }
}
constexpr int32_t kPrefetchFacets = 16;

// malloc, calloc and realloc for tables of many megabytes. Passes over a mesh
// reach into its tables all over; where the system offers it (Linux), these
// also ask for huge pages, which cut the cost of page faults and of address
// translation. The memory is released with free.
void* AllocateTable(size_t bytes);
void* AllocateZeroedTable(size_t count, size_t size);
void* ResizeTable(void* p, size_t bytes);

// Working memory of one step, given back at its end. Where the system offers
// it (Linux) the block is mapped on its own, so that its pages go back to the
// system when it is released instead of staying in a thread's heap for the
// rest of the run. Null when memory ran out.
void* TakeScratch(size_t bytes);
void ReleaseScratch(void* p, size_t bytes);

// Gives the pages that lie wholly within p .. p + bytes - 1 back to the
// system where it allows it (Linux): a table whose contents are done with,
// before the table itself is freed. They read as zeros afterwards.
void ReleasePages(void* p, size_t bytes);
