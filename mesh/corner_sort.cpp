#include "mesh/corner_sort.h"

#include <algorithm>

constexpr uint32_t kSignBit = 0x80000000u;

uint32_t OrderKey(uint32_t bits)
{
    if ((bits & ~kSignBit) > 0x7F800000u)
        return 0xFFFFFFFFu;  // a NaN
    if (bits == kSignBit)
        bits = 0;            // -0.0
    return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}

bool EntryLess(const SortEntry& a, const SortEntry& b)
{
    for (int k = 0; k < 3; ++k) {
        const uint32_t ka = OrderKey(a.bits[k]);
        const uint32_t kb = OrderKey(b.bits[k]);
        if (ka != kb)
            return ka < kb;
    }
    return a.tag < b.tag;
}

int32_t RangeOf(const CornerKey& key, const CornerKey* splitters, int32_t nSplitters)
{
    int32_t lo = 0;
    int32_t hi = nSplitters;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (KeyLess(key, splitters[mid]))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

int32_t ChooseSplitters(CornerKey* sample, size_t n, int32_t nRanges, CornerKey* splitters)
{
    if (nRanges < 2 || n < size_t(nRanges))
        return 0;
    std::sort(sample, sample + n, KeyLess);
    int32_t nSplitters = 0;
    for (int32_t r = 1; r < nRanges; ++r) {
        const CornerKey& key = sample[n * size_t(r) / size_t(nRanges)];
        // Equal splitters would only make empty ranges.
        if (nSplitters == 0 || KeyLess(splitters[nSplitters - 1], key))
            splitters[nSplitters++] = key;
    }
    return nSplitters;
}
