// The state of a welding (mesh/weld.h), shared by its reading and its
// finishing. Used by the welding only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mesh/weld.h"
#include "mesh/weld_table.h"

constexpr int32_t kMaxPartitions = 64;

// The welding's state. Each block of records is split into nSub pieces, one
// a thread; piece sub routes its corners into list (sub, p) of partition p.

struct RouteEntry {
    uint32_t corner[3];  // after welding, corner[0] holds the tag
    uint32_t at;         // 3 r + k: corner k of record r of the block
};

struct RouteList {
    RouteEntry* e = nullptr;
    size_t n = 0;
    size_t room = 0;
};

struct WeldState {
    StlModel* model = nullptr;
    RecordSource source;
    int64_t count = 0;
    int64_t capacity = 0;  // facets model->f has room for
    int32_t threads = 1;
    int32_t nSub = 1;
    int32_t nPart = 1;
    Partition part[kMaxPartitions];
    RouteList* lists = nullptr;  // nSub x nPart
    uint8_t* block = nullptr;
    // One block for the partitions' first tables, sized from the expected
    // facets and zeroed by the welding's threads before the first lookup; the
    // sort of the distinct corners then takes it over for its entries, grown
    // where they need more. Allocated with AllocateTable.
    uint8_t* memory = nullptr;
    size_t memoryBytes = 0;
};

// Releases the welding and reports that memory ran out.
int32_t WeldNoMemory(Welder* w);
