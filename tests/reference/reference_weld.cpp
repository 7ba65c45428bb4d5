/*
 * Merges equal corners of binary STL records into shared vertices. ReferenceWeld copies every
 * corner out with its facet and corner number, SortCorners brings equal positions together, and
 * one pass over the sorted array numbers the vertices and writes each number back to the facet it
 * came from. Vertices therefore end up in the order CompareCorners defines.
 */
#include "tests/reference/reference_weld.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/byte_order.h"

int CompareCorners(const CornerEntry& a, const CornerEntry& b)
{
    if (a.x > b.x)
        return 1;
    if (a.x < b.x)
        return -1;
    if (a.y > b.y)
        return 1;
    if (a.y < b.y)
        return -1;
    if (a.z > b.z)
        return 1;
    if (a.z == b.z)
        return 0;
    return -1;
}

void SortCorners(CornerEntry* e, int32_t lo, int32_t hi)
{
    for (;;) {
        if (hi <= lo)
            return;
        // Two or three entries are sorted by direct swaps. For 3, 1, 2 the first swap gives 2, 1,
        // 3 and the last one 1, 2, 3.
        if (hi - lo <= 2) {
            if (CompareCorners(e[lo], e[hi]) > 0)
                std::swap(e[lo], e[hi]);
            if (hi - lo == 1)
                return;
            if (CompareCorners(e[lo + 1], e[hi]) > 0)
                std::swap(e[lo + 1], e[hi]);
            else if (CompareCorners(e[lo], e[lo + 1]) > 0)
                std::swap(e[lo], e[lo + 1]);
            return;
        }
        const CornerEntry pivot = e[(lo + hi) / 2];
        int32_t i = lo;
        int32_t j = hi;
        while (i <= j) {
            // The bounds matter when z is NaN: such a pivot compares as "before" even against
            // itself, so the comparison alone would not stop the scan inside the range.
            while (CompareCorners(e[i], pivot) < 0 && i < hi)
                ++i;
            while (CompareCorners(e[j], pivot) > 0 && j > lo)
                --j;
            if (i <= j) {
                if (i != j)
                    std::swap(e[i], e[j]);
                ++i;
                --j;
            }
        }
        // The smaller part by recursion, the larger by the loop: the depth
        // stays logarithmic.
        if (j - lo < hi - i) {
            if (lo < j)
                SortCorners(e, lo, j);
            if (i >= hi)
                return;
            lo = i;
        } else {
            if (i < hi)
                SortCorners(e, i, hi);
            if (lo >= j)
                return;
            hi = j;
        }
    }
}

static float FloatAt(const uint8_t* p)
{
    const uint32_t bits = LoadLe32(p);
    float value;
    memcpy(&value, &bits, 4);
    return value;
}

int32_t ReferenceWeld(StlModel* model, const uint8_t* records)
{
    const int32_t n = model->nFacet;
    // The extra element keeps the size above zero for n = 0, where malloc may return null without
    // having failed.
    CornerEntry* e = static_cast<CornerEntry*>(malloc((3 * size_t(n) + 1) * sizeof(CornerEntry)));
    model->v = static_cast<Vertex*>(malloc((3 * size_t(n) + 1) * sizeof(Vertex)));
    model->f = static_cast<Facet*>(malloc((size_t(n) + 1) * sizeof(Facet)));
    if (e == nullptr || model->v == nullptr || model->f == nullptr) {
        free(e);
        return 5;
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < 3; ++k) {
            // A record starts with 12 bytes of normal, then 12 per corner: corner 2 of facet 1
            // begins at 50 + 12 + 24 = 86.
            const uint8_t* p = records + 50 * int64_t(i) + 12 + 12 * k;
            e[3 * i + k] = {FloatAt(p), FloatAt(p + 4), FloatAt(p + 8), i, k};
        }
    }
    SortCorners(e, 0, 3 * n - 1);
    int32_t count = 0;
    Vertex key;
    for (int32_t m = 0; m < 3 * n; ++m) {
        const CornerEntry& c = e[m];
        // A NaN never equals itself, so each corner holding one opens its own vertex. -0.0 equals
        // +0.0, and the vertex keeps the bits of whichever SortCorners placed first.
        if (count == 0 || !(c.x == key.x && c.y == key.y && c.z == key.z)) {
            key = {c.x, c.y, c.z};
            model->v[count++] = key;
        }
        model->f[c.facet].iVertex[c.corner] = count - 1;
    }
    model->nVertex = count;
    for (int32_t i = 0; i < n; ++i)
        memcpy(model->f[i].normal, records + 50 * int64_t(i), 12);
    free(e);
    printf("\nFacets %i, STL memory %i", int(n), int(50 * n));
    printf("\nVertices %i, Indexes %i; memory %i+%i = %i", int(count), int(n), int(12 * count), int(24 * n),
           int(12 * count + 24 * n));
    return 0;
}
