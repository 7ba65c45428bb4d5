#include "mesh/corner_sort.h"

#include <algorithm>
#include <cstring>
#include <utility>

constexpr uint32_t kSignBit = 0x80000000u;

uint32_t OrderKey(uint32_t bits)
{
    if ((bits & ~kSignBit) > 0x7F800000u)
        return 0xFFFFFFFFu;  // a NaN
    if (bits == kSignBit)
        bits = 0;            // -0.0
    return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}

// Least significant digit first, each pass stable; a pass in which every
// entry has the same digit is skipped. Digit d holds bits 11 d ... of the
// 96-bit key z | y << 32 | x << 64.
void SortEntries(SortEntry* a, size_t n, SortEntry* scratch)
{
    constexpr int kBits = 11;
    constexpr int kDigits = (96 + kBits - 1) / kBits;
    constexpr size_t kBuckets = size_t(1) << kBits;
    if (n < 2)
        return;
    // A scatter pass needs digit d alone, and turns only the one or two words
    // that hold it into keys (cheaper than the whole key, measured).
    auto digit = [](const SortEntry& e, int d) {
        const int bit = kBits * d;
        const int word = 2 - bit / 32;
        const int shift = bit % 32;
        uint64_t v = OrderKey(e.bits[word]) >> shift;
        if (shift + kBits > 32 && word > 0)
            v |= uint64_t(OrderKey(e.bits[word - 1])) << (32 - shift);
        return uint32_t(v & (kBuckets - 1));
    };
    // The counts of every digit in one pass need the whole key: its words are
    // turned into keys once, and digit d taken as digit(e, d) takes it.
    uint32_t counts[kDigits][kBuckets] = {};
    for (size_t i = 0; i < n; ++i) {
        const uint64_t low = uint64_t(OrderKey(a[i].bits[1])) << 32 | OrderKey(a[i].bits[2]);
        const uint64_t high = OrderKey(a[i].bits[0]);
        for (int d = 0; d < kDigits; ++d) {
            const int bit = kBits * d;
            uint64_t v = bit < 64 ? low >> bit : high >> (bit - 64);
            if (bit < 64 && bit + kBits > 64)
                v |= high << (64 - bit);
            ++counts[d][v & (kBuckets - 1)];
        }
    }
    SortEntry* from = a;
    SortEntry* to = scratch;
    for (int d = 0; d < kDigits; ++d) {
        uint32_t* count = counts[d];
        if (count[digit(from[0], d)] == n)
            continue;
        uint32_t sum = 0;
        for (size_t b = 0; b < kBuckets; ++b) {
            const uint32_t c = count[b];
            count[b] = sum;
            sum += c;
        }
        for (size_t i = 0; i < n; ++i)
            to[count[digit(from[i], d)]++] = from[i];
        std::swap(from, to);
    }
    if (from != a)
        memcpy(a, from, n * sizeof(SortEntry));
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
