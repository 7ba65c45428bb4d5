// The hash table that the threads of a welding (mesh/weld.h) share, and
// corners compared as the welding compares them. Used by the welding only.
#pragma once

#include <atomic>
#include <cstdint>

constexpr uint32_t kSignBit = 0x80000000u;

inline bool IsNan(uint32_t bits)
{
    return (bits & ~kSignBit) > 0x7F800000u;
}

inline bool HasNan(const uint32_t c[3])
{
    return IsNan(c[0]) || IsNan(c[1]) || IsNan(c[2]);
}

// -0.0 and +0.0 are one coordinate: both hash and compare as +0.0.
inline uint32_t PositiveZero(uint32_t bits)
{
    return bits == kSignBit ? 0u : bits;
}

inline bool SameCoordinate(uint32_t a, uint32_t b)
{
    return a == b || ((a | b) & ~kSignBit) == 0;
}

inline bool SameCorner(const uint32_t a[3], const uint32_t b[3])
{
    return SameCoordinate(a[0], b[0]) && SameCoordinate(a[1], b[1]) && SameCoordinate(a[2], b[2]);
}

inline bool HasZero(const uint32_t c[3])
{
    return (c[0] & ~kSignBit) == 0 || (c[1] & ~kSignBit) == 0 || (c[2] & ~kSignBit) == 0;
}

// Bit k set: coordinate k is -0.0.
inline uint32_t NegativeZeros(const uint32_t c[3])
{
    return uint32_t(c[0] == kSignBit) | uint32_t(c[1] == kSignBit) << 1 | uint32_t(c[2] == kSignBit) << 2;
}

inline uint64_t HashCorner(const uint32_t c[3])
{
    uint64_t h = PositiveZero(c[0]) * 0x9E3779B97F4A7C15ull;
    h ^= PositiveZero(c[1]) * 0xC2B2AE3D27D4EB4Full;
    h ^= PositiveZero(c[2]) * 0x165667B19E3779F9ull;
    return h ^ (h >> 29);
}

// A distinct corner, by id: its coordinates as the thread that added it read
// them, and where it was first seen. The records are welded in chunks, in
// any order and by any thread; first holds the lowest chunk that has the
// corner, shifted left by 3, and below that the signs of that chunk's first
// such corner (NegativeZeros): a vertex keeps the zeros of its first
// appearance in the file, whichever thread came first. For a corner with a
// NaN, which is never welded, first is its chunk. An id that was handed out
// but not used holds kUnusedId.
struct DistinctCorner {
    uint32_t bits[3];
    uint32_t first;
};
constexpr uint32_t kUnusedId = 0xFFFFFFFFu;

inline bool IsUsed(const DistinctCorner& d)
{
    return d.first != kUnusedId;
}

// The table: open addressing over 64-bit slots, each holding half of the
// corner's hash in its high word and id + 1 in its low word (0: free). A
// slot is taken by compare-and-swap once the corner's entry is written, so a
// thread that finds the slot taken finds the entry complete; a corner is
// never removed. Ids are handed out in batches (IdBatch), so that a thread
// seldom touches the shared count. The table cannot grow while threads use
// it: when the ids run out, the welding stops every thread, grows it and
// goes on (mesh/weld.cpp).
struct CornerTable {
    uint64_t* slots = nullptr;
    uint32_t nSlots = 0;
    DistinctCorner* corners = nullptr;
    uint32_t room = 0;                 // ids below room have an entry
    std::atomic<uint32_t> nextId{0};   // may run past room
    std::atomic<uint32_t> unused{0};   // ids given up (kUnusedId)
    std::atomic<uint32_t> parked{0};   // ids the threads hold while the table grows
};

// The ids a thread may use, next .. end - 1.
struct IdBatch {
    uint32_t next = 0;
    uint32_t end = 0;
};
constexpr uint32_t kIdBatch = 1024;
// The most ids a record can take.
constexpr uint32_t kIdsPerRecord = 3;

// The high half of the hash picks the slot, the low half is kept in it.
inline uint32_t SlotOf(uint64_t hash, uint32_t nSlots)
{
    return uint32_t(((hash >> 32) * nSlots) >> 32);
}

inline uint64_t SlotTag(uint64_t hash)
{
    return hash << 32;
}

// Slots for room ids: at most 7 in 10 are taken.
inline uint64_t SlotsFor(uint64_t room)
{
    return room * 10 / 7 + 1;
}

// Makes sure the batch holds ids for a record; false when the table must
// grow first. The ids a batch cannot use are given up.
bool FillBatch(CornerTable* t, IdBatch* batch);
// Gives up the ids left in the batch.
void GiveUpBatch(CornerTable* t, IdBatch* batch);
// Marks the ids left in the batch as holding no corner while the table
// grows; the batch keeps them.
void ParkBatch(CornerTable* t, const IdBatch& batch);

// The id of the distinct corner equal to c, after adding it when it is new,
// in chunk (the batch holds an id for it: FillBatch). A corner with a NaN
// equals nothing: it always gets an id of its own and never enters the table.
uint32_t FindCorner(CornerTable* t, IdBatch* batch, const uint32_t c[3], uint32_t chunk);

// Places the distinct corners among ids from .. to - 1 (none with a NaN,
// none unused) in the table's slots, which hold none of them.
void PlaceCorners(CornerTable* t, uint32_t from, uint32_t to);

// Fetches, ahead of a lookup, the slot of a corner, and (once the slot has
// arrived) the distinct corner it names. (Always inlined: as a call either
// has no visible effect, and compilers drop it.)
[[gnu::always_inline]] inline void PrefetchSlot(const CornerTable& t, const uint32_t c[3])
{
    __builtin_prefetch(&t.slots[SlotOf(HashCorner(c), t.nSlots)], 1);
}

[[gnu::always_inline]] inline void PrefetchCorner(const CornerTable& t, const uint32_t c[3])
{
    const uint64_t hash = HashCorner(c);
    const uint64_t slot = std::atomic_ref<uint64_t>(t.slots[SlotOf(hash, t.nSlots)]).load(std::memory_order_relaxed);
    if (slot != 0 && (slot & 0xFFFFFFFF00000000ull) == SlotTag(hash))
        __builtin_prefetch(&t.corners[uint32_t(slot) - 1]);
}
