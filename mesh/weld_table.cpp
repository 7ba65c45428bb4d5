#include "mesh/weld_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mesh/stl_model.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

static void PlaceSlot(uint64_t* table, uint32_t nSlots, uint64_t hash, uint32_t id)
{
    uint32_t at = SlotOf(hash, nSlots);
    while (table[at] != 0)
        at = at + 1 == nSlots ? 0 : at + 1;
    table[at] = SlotTag(hash) | (id + 1);
}

// The pages that lie wholly within a table in the welding's block go back to
// the system when the partition leaves it; they come back as zero pages
// when the block is written again.
static void LeaveBlock(const Partition* p)
{
#if defined(__linux__) && defined(MADV_DONTNEED)
    constexpr uintptr_t kPage = 4096;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p->table) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p->table + p->nSlots)) & ~(kPage - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
#else
    (void)p;
#endif
}

bool MakeTable(Partition* p, uint32_t nSlots)
{
    if (p->ownsTable)
        free(p->table);
    else if (p->table != nullptr)
        LeaveBlock(p);
    p->table = static_cast<uint64_t*>(AllocateTable(size_t(nSlots) * sizeof(uint64_t)));
    p->ownsTable = p->table != nullptr;
    if (p->table == nullptr)
        return false;
    memset(p->table, 0, size_t(nSlots) * sizeof(uint64_t));
    p->nSlots = nSlots;
    for (uint32_t id = 0; id < std::min(p->nDistinct, kMaxIds); ++id)
        if (!HasNan(p->distinct[id]))
            PlaceSlot(p->table, nSlots, HashCorner(p->distinct[id]), id);
    return true;
}

static bool AddDistinct(Partition* p, const uint32_t c[3])
{
    if (p->nDistinct >= kMaxIds) {
        ++p->nDistinct;  // too many in any case: only counted
        return true;
    }
    if (p->nDistinct == p->room) {
        const uint32_t room = uint32_t(std::min<uint64_t>(kMaxIds, uint64_t(p->room) * 3 / 2 + 1024));
        void* grown = realloc(p->distinct, size_t(room) * sizeof p->distinct[0]);
        if (grown == nullptr)
            return false;
        p->distinct = static_cast<uint32_t(*)[3]>(grown);
        p->room = room;
    }
    memcpy(p->distinct[p->nDistinct++], c, sizeof p->distinct[0]);
    return true;
}

uint32_t FindCorner(Partition* p, const uint32_t c[3])
{
    // A partition whose memory ran out welds no more: the welding fails.
    if (p->failed)
        return 0;
    const uint32_t id = p->nDistinct;
    if (HasNan(c)) {
        p->failed = p->failed || !AddDistinct(p, c);
        return id;
    }
    const uint64_t hash = HashCorner(c);
    const uint64_t tag = SlotTag(hash);
    uint32_t at = SlotOf(hash, p->nSlots);
    for (; p->table[at] != 0; at = at + 1 == p->nSlots ? 0 : at + 1) {
        const uint64_t slot = p->table[at];
        if ((slot & 0xFFFFFFFF00000000ull) == tag && SameCorner(p->distinct[uint32_t(slot) - 1], c))
            return uint32_t(slot) - 1;
    }
    if (!AddDistinct(p, c)) {
        p->failed = true;
        return id;
    }
    if (id >= kMaxIds)
        return id;
    p->table[at] = tag | (id + 1);
    if (uint64_t(p->nDistinct) * 10 > uint64_t(p->nSlots) * 7) {
        const uint64_t grown = uint64_t(p->nSlots) * 3 / 2 + 1;
        p->failed = grown > 0xFFFFFFFFu || !MakeTable(p, uint32_t(grown));
    }
    return id;
}
