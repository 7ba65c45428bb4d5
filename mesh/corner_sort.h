// The order of the vertex table: corners in ascending (x, y, z) order, each
// coordinate compared as a float (-0.0 as +0.0), a NaN after everything.
#pragma once

#include <cstddef>
#include <cstdint>

// A corner's sort keys: unsigned order of the keys is the order of the
// corners. Corners whose keys are equal are one vertex, or hold NaNs.
struct CornerKey {
    uint32_t k[3];  // x, y, z
};

// Sort key of one coordinate's bit pattern.
uint32_t OrderKey(uint32_t bits);

inline CornerKey KeyOf(const uint32_t bits[3])
{
    return {{OrderKey(bits[0]), OrderKey(bits[1]), OrderKey(bits[2])}};
}

inline bool KeyLess(const CornerKey& a, const CornerKey& b)
{
    if (a.k[0] != b.k[0])
        return a.k[0] < b.k[0];
    if (a.k[1] != b.k[1])
        return a.k[1] < b.k[1];
    return a.k[2] < b.k[2];
}

// A distinct corner on its way into the vertex table: its bit patterns and
// a tag that says where it came from.
struct SortEntry {
    uint32_t bits[3];
    uint32_t tag;
};

// Sorts a[0..n) into corner order, stably: entries of equal keys keep their
// order. scratch has room for n entries.
void SortEntries(SortEntry* a, size_t n, SortEntry* scratch);

// Which of the ranges that the ascending splitters cut out a key lies in:
// the number of splitters at or below it.
int32_t RangeOf(const CornerKey& key, const CornerKey* splitters, int32_t nSplitters);

// Up to nRanges - 1 splitters that cut the sample into ranges of about equal
// size; returns how many (the sample is reordered).
int32_t ChooseSplitters(CornerKey* sample, size_t n, int32_t nRanges, CornerKey* splitters);
