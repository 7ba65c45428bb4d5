// The hash table of one partition of a welding (mesh/weld.h), and corners
// compared as the welding compares them. Used by the welding only.
#pragma once

#include <cstdint>

constexpr uint32_t kSignBit = 0x80000000u;

// While welding, a corner's word holds a tag: the partition in bits 25..30,
// the corner's id within the partition below. A word with bit 31 set is a
// corner equal to corner (word & 3) of the facet before.
constexpr uint32_t kIdBits = 25;
constexpr uint32_t kMaxIds = 1u << kIdBits;
constexpr uint32_t kSameAsBefore = 0x80000000u;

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

inline uint64_t HashCorner(const uint32_t c[3])
{
    uint64_t h = PositiveZero(c[0]) * 0x9E3779B97F4A7C15ull;
    h ^= PositiveZero(c[1]) * 0xC2B2AE3D27D4EB4Full;
    h ^= PositiveZero(c[2]) * 0x165667B19E3779F9ull;
    return h ^ (h >> 29);
}

// A partition: its distinct corners by id, in order of first appearance, and
// an open-addressing table over them. A slot holds half of the corner's hash
// in its high word and id + 1 in its low word (0: free); the table is rebuilt from
// the corners when it grows, so an old and a new table never live together.
// The first tables of a welding lie in one block that the welding owns; a
// table that outgrows its place is the partition's own.

struct Partition {
    uint32_t (*distinct)[3] = nullptr;
    uint32_t nDistinct = 0;  // counted on past kMaxIds, but not stored
    uint32_t room = 0;
    uint64_t* table = nullptr;
    uint32_t nSlots = 0;
    bool ownsTable = false;
    bool failed = false;     // memory ran out
};

// The high half of the hash picks the slot, the low half is kept in it.
inline uint32_t SlotOf(uint64_t hash, uint32_t nSlots)
{
    return uint32_t(((hash >> 32) * nSlots) >> 32);
}

inline uint64_t SlotTag(uint64_t hash)
{
    return hash << 32;
}

// Makes the table nSlots long, in memory that is written before it is read
// (a table that is probed before its pages are written gets the system's
// shared page of zeros, and every first store into it then costs a second
// fault), and places every distinct corner in it; false when memory ran out.
bool MakeTable(Partition* p, uint32_t nSlots);

// The id of the distinct corner equal to c, after adding it when it is new.
// A corner with a NaN equals nothing: it is always a corner of its own and
// never enters the table. A partition whose memory ran out is failed.
uint32_t FindCorner(Partition* p, const uint32_t c[3]);

// Fetches, ahead of a lookup, the slot of a corner, and (once the slot has
// arrived) the distinct corner it names. (Always inlined: as a call either
// has no visible effect, and compilers drop it.)
[[gnu::always_inline]] inline void PrefetchSlot(const Partition& part, const uint32_t c[3])
{
    if (part.table != nullptr)
        __builtin_prefetch(&part.table[SlotOf(HashCorner(c), part.nSlots)]);
}

[[gnu::always_inline]] inline void PrefetchCorner(const Partition& part, const uint32_t c[3])
{
    if (part.table == nullptr)
        return;
    const uint64_t hash = HashCorner(c);
    const uint64_t slot = part.table[SlotOf(hash, part.nSlots)];
    if (slot != 0 && (slot & 0xFFFFFFFF00000000ull) == SlotTag(hash) && uint32_t(slot) - 1 < part.nDistinct)
        __builtin_prefetch(part.distinct[uint32_t(slot) - 1]);
}
