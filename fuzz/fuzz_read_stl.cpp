// Reads arbitrary bytes as a binary STL file. The result follows from the
// header, the count and the bytes present; a loaded model holds exactly the
// records present (at most the count), each corner with the coordinates of its
// record, over a sorted table of distinct vertices that are all used.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "stl/stl_reader.h"

// Float order on bit patterns: -0.0 as +0.0, a NaN after everything.
static uint32_t OrderKey(uint32_t bits)
{
    // With the sign masked off, infinity is 0x7F800000, so anything above it is a NaN; its key
    // lies above that of +infinity, 0xFF800000.
    if ((bits & 0x7FFFFFFFu) > 0x7F800000u)
        return 0xFFFFFFFFu;
    if (bits == 0x80000000u)
        bits = 0;
    // Inverting a negative makes larger magnitudes sort lower, and the top bit lifts the rest
    // above them: -2.0 (0xC0000000) gives 0x3FFFFFFF, -1.0 gives 0x407FFFFF, 1.0 gives 0xBF800000.
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

static bool HasNan(const Vertex& v)
{
    return v.x != v.x || v.y != v.y || v.z != v.z;
}

// Works on bits, so a NaN must keep its exact pattern; the second test lets zeros of opposite sign
// match.
static bool SameCoordinate(uint32_t a, uint32_t b)
{
    return a == b || ((a | b) & 0x7FFFFFFFu) == 0;
}

// Reads data up to byte 84 + 50 * nFacet, so the caller must first have checked nFacet against the
// records present.
static void CheckModel(const StlModel& m, const uint8_t* data)
{
    fuzz::Check(memcmp(m.header, data, 80) == 0, "header differs from the file's first 80 bytes");
    std::vector<uint8_t> used(size_t(m.nVertex), 0);
    for (int32_t i = 0; i < m.nFacet; ++i) {
        const uint8_t* record = data + 84 + 50 * size_t(i);
        const Facet& f = m.f[i];
        for (int k = 0; k < 3; ++k)
            fuzz::Check(fuzz::Bits(f.normal[k]) == fuzz::Le32At(record + 4 * k), "normal not copied bit for bit");
        for (int c = 0; c < 3; ++c) {
            const uint32_t index = uint32_t(f.iVertex[c]);
            // The cast turns a negative index into a huge one, so one comparison covers both ends;
            // it must come before the index is used below.
            fuzz::Check(index < uint32_t(m.nVertex), "corner index outside the table");
            used[index] = 1;
            const Vertex& v = m.v[index];
            const float xyz[3] = {v.x, v.y, v.z};
            for (int k = 0; k < 3; ++k)
                fuzz::Check(SameCoordinate(fuzz::Bits(xyz[k]), fuzz::Le32At(record + 12 + 12 * c + 4 * k)),
                            "corner coordinate differs from its record");
        }
    }
    for (int32_t k = 0; k < m.nVertex; ++k)
        fuzz::Check(used[size_t(k)] != 0, "a vertex that no corner uses");
    for (int32_t k = 1; k < m.nVertex; ++k) {
        const Vertex& a = m.v[k - 1];
        const Vertex& b = m.v[k];
        const uint32_t ka[3] = {OrderKey(fuzz::Bits(a.x)), OrderKey(fuzz::Bits(a.y)), OrderKey(fuzz::Bits(a.z))};
        const uint32_t kb[3] = {OrderKey(fuzz::Bits(b.x)), OrderKey(fuzz::Bits(b.y)), OrderKey(fuzz::Bits(b.z))};
        // Strict order also proves that no vertex occurs twice. NaNs of different patterns share
        // one key, so next to a NaN equal keys are allowed and only a descent fails.
        const bool strict = !HasNan(a) && !HasNan(b);
        fuzz::Check(strict ? std::lexicographical_compare(ka, ka + 3, kb, kb + 3)
                           : !std::lexicographical_compare(kb, kb + 3, ka, ka + 3),
                    "vertex table out of order");
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::QuietStdout();
    StlModel model;
    FILE* file = fuzz::OpenBytes(data, size);
    const int32_t result = ReadStlRecords(file, "fuzz.stl", &model, 1);
    fclose(file);

    // The count is signed: bytes FF FF FF FF give -1. A file of 80 to 83 bytes has no full count
    // and is expected to load as zero facets.
    const int32_t count = size >= 84 ? int32_t(fuzz::Le32At(data + 80)) : 0;
    const int64_t present = size >= 84 ? int64_t(size - 84) / 50 : 0;
    // A short file loads what it has: 204 bytes with a count of 5 hold (204 - 84) / 50 = 2 whole
    // records.
    const int64_t loaded = std::min<int64_t>(count, present);
    int32_t expected = 0;
    if (size < 80 || (count > 0 && loaded == 0))
        expected = kStlUnreadable;
    else if (count < 0)
        expected = kStlNegativeCount;
    fuzz::Check(result == expected, "unexpected result of ReadStlRecords");
    if (result != 0)
        return 0;
    fuzz::Check(model.nFacet == loaded, "facet count is not that of the records present");
    CheckModel(model, data);
    return 0;
}
