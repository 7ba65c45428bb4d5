// The record of one facet in a packed model file (layout: pack_format.h):
// the facet's link code after the facet before it, the differences of its
// corner indices and their ranges, and, once the field widths are known, the
// record's length and its bits.
//
// Linking: a facet that shares an edge with the facet just before it, run the
// other way, stores only its new corner. Its link code is 1 + 2A + 8B (0 for
// an unlinked facet): corner A of the facet equals corner (B+1) mod 3 of the
// one before, corner (A+1) mod 3 equals corner B. The code shifted right by one
// is the edge code of the record.
#pragma once

#include <cstdint>

#include "mesh/stl_model.h"
#include "packed/pack_format.h"

// An unlinked facet that runs its shared edge the same way as the facet before.
constexpr uint8_t kOrientationDefect = 0xFF;

inline bool IsLinked(uint8_t code)
{
    return code != 0 && code != kOrientationDefect;
}

// The link code of cur after prev. Words compare whole, and a linked facet's
// corner 0 carries its code in the top byte while packing, so an edge through
// it is never found.
uint8_t LinkCode(const Facet& prev, bool prevLinked, const Facet& cur);

// The smallest and the largest of the differences added.
struct Range {
    int32_t lo = 0;
    int32_t hi = 0;
    bool any = false;
    void Add(int32_t d)
    {
        if (!any || d < lo)
            lo = d;
        if (!any || d > hi)
            hi = d;
        any = true;
    }
    void Add(const Range& r)
    {
        if (r.any) {
            Add(r.lo);
            Add(r.hi);
        }
    }
};

// d0, d1, d2 of facet i; facet 0 has no d0, and gets 0.
void Differences(const StlModel& m, int64_t i, int32_t d[3]);

// The fields of a file's records, from its header.
struct RecordLayout {
    int32_t indexBits = 1;     // of facet 0's first corner: BitLength(nVertices)
    int32_t width[3] = {};     // of s0, s1, s2
    int32_t minDiff[3] = {};
    int32_t firstLen = 0;      // bytes of facet 0's record
    int32_t fullLen = 0;       // of an unlinked facet's
    int32_t linkLen[3] = {};   // of a linked facet's whose new corner is k
};
RecordLayout LayoutRecords(const PackHeader& h);

// The bytes of facet i's record, whose link code is code.
int32_t RecordLength(const RecordLayout& r, int64_t i, uint8_t code);

// The record of facet i, whose link code is code, its bits put into out.
void WriteRecord(const StlModel& m, const RecordLayout& r, int64_t i, uint8_t code, uint8_t* out);
