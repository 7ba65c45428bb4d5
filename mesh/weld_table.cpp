#include "mesh/weld_table.h"

#include <algorithm>
#include <cstring>

using SlotRef = std::atomic_ref<uint64_t>;

// Marks the batch's ids as holding no corner and counts them in count.
static void MarkUnused(CornerTable* t, const IdBatch& batch, std::atomic<uint32_t>* count)
{
    for (uint32_t id = batch.next; id < batch.end; ++id)
        t->corners[id].first = kUnusedId;
    if (batch.end > batch.next)
        count->fetch_add(batch.end - batch.next, std::memory_order_relaxed);
}

void GiveUpBatch(CornerTable* t, IdBatch* batch)
{
    MarkUnused(t, *batch, &t->unused);
    batch->next = batch->end = 0;
}

void ParkBatch(CornerTable* t, const IdBatch& batch)
{
    MarkUnused(t, batch, &t->parked);
}

bool FillBatch(CornerTable* t, IdBatch* batch)
{
    if (batch->end - batch->next >= kIdsPerRecord)
        return true;
    GiveUpBatch(t, batch);
    const uint32_t from = t->nextId.fetch_add(kIdBatch, std::memory_order_relaxed);
    // The count runs past room only until the table grows, by a batch a
    // thread at most.
    if (from >= t->room)
        return false;
    batch->next = from;
    batch->end = std::min(t->room, from + kIdBatch);
    if (batch->end - batch->next >= kIdsPerRecord)
        return true;
    GiveUpBatch(t, batch);
    return false;
}

// Keeps the earlier of the two appearances of a corner with a zero.
static void KeepFirst(DistinctCorner* d, uint32_t first)
{
    std::atomic_ref<uint32_t> kept(d->first);
    uint32_t now = kept.load(std::memory_order_relaxed);
    while ((first >> 3) < (now >> 3) && !kept.compare_exchange_weak(now, first, std::memory_order_relaxed))
        ;
}

uint32_t FindCorner(CornerTable* t, IdBatch* batch, const uint32_t c[3], uint32_t chunk)
{
    if (HasNan(c)) {
        const uint32_t id = batch->next++;
        memcpy(t->corners[id].bits, c, sizeof t->corners[id].bits);
        t->corners[id].first = chunk << 3;
        return id;
    }
    const uint64_t hash = HashCorner(c);
    const uint64_t tag = SlotTag(hash);
    const uint32_t first = chunk << 3 | NegativeZeros(c);
    for (uint32_t at = SlotOf(hash, t->nSlots);; at = at + 1 == t->nSlots ? 0 : at + 1) {
        uint64_t slot = SlotRef(t->slots[at]).load(std::memory_order_acquire);
        if (slot == 0) {
            // The entry is written before the slot names it; no other thread
            // reads it until then, and a slot lost to another thread leaves
            // the id for the next new corner.
            const uint32_t id = batch->next;
            DistinctCorner& d = t->corners[id];
            memcpy(d.bits, c, sizeof d.bits);
            d.first = first;
            if (SlotRef(t->slots[at]).compare_exchange_strong(slot, tag | (id + 1), std::memory_order_release,
                                                              std::memory_order_acquire)) {
                ++batch->next;
                return id;
            }
        }
        if ((slot & 0xFFFFFFFF00000000ull) == tag) {
            const uint32_t id = uint32_t(slot) - 1;
            DistinctCorner& d = t->corners[id];
            if (SameCorner(d.bits, c)) {
                if (HasZero(c))
                    KeepFirst(&d, first);
                return id;
            }
        }
    }
}

void PlaceCorners(CornerTable* t, uint32_t from, uint32_t to)
{
    for (uint32_t id = from; id < to; ++id) {
        if (!IsUsed(t->corners[id]) || HasNan(t->corners[id].bits))
            continue;
        const uint64_t hash = HashCorner(t->corners[id].bits);
        const uint64_t taken = SlotTag(hash) | (id + 1);
        for (uint32_t at = SlotOf(hash, t->nSlots);; at = at + 1 == t->nSlots ? 0 : at + 1) {
            uint64_t slot = 0;
            if (SlotRef(t->slots[at]).compare_exchange_strong(slot, taken, std::memory_order_relaxed))
                break;
        }
    }
}
