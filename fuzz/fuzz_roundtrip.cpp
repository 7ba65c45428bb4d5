// Takes arbitrary bytes as 50-byte facet records, welds them, packs the model
// and reads the file back. The comparison must pass, and every facet must come
// back with its corners in their order and with the very coordinate bits of
// the source model (NaN patterns included); the stored normals are arbitrary
// bytes, so the comparison's normal lines are not looked at.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "mesh/weld.h"
#include "packed/packer.h"
#include "packed/unpacker.h"
#include "verify/compare.h"

static void CheckCorners(const StlModel& source, const StlModel& back, const uint8_t* records)
{
    fuzz::Check(back.nFacet == source.nFacet, "facet count differs after the round trip");
    fuzz::Check(back.nVertex == source.nVertex, "vertex count differs after the round trip");
    for (int32_t i = 0; i < source.nFacet; ++i) {
        const uint8_t* record = records + 50 * size_t(i);
        for (int c = 0; c < 3; ++c) {
            const uint32_t a = uint32_t(source.f[i].iVertex[c]);
            const uint32_t b = uint32_t(back.f[i].iVertex[c]);
            fuzz::Check(a < uint32_t(source.nVertex) && b < uint32_t(back.nVertex), "corner index outside the table");
            const Vertex& va = source.v[a];
            const Vertex& vb = back.v[b];
            const float xa[3] = {va.x, va.y, va.z};
            const float xb[3] = {vb.x, vb.y, vb.z};
            for (int k = 0; k < 3; ++k) {
                const uint32_t bits = fuzz::Bits(xa[k]);
                fuzz::Check(fuzz::Bits(xb[k]) == bits, "corner coordinate bits differ after the round trip");
                // Welding keeps every bit but the sign of a zero.
                const uint32_t given = fuzz::Le32At(record + 12 + 12 * c + 4 * k);
                fuzz::Check(bits == given || ((bits | given) & 0x7FFFFFFFu) == 0,
                            "welded corner differs from its record");
            }
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::QuietStdout();
    // A binary STL file of the whole records among the bytes, zero header.
    const int32_t n = int32_t(size / 50);
    std::string stl(80, '\0');
    const uint8_t count[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    stl.append(reinterpret_cast<const char*>(count), 4);
    stl.append(reinterpret_cast<const char*>(data), 50 * size_t(n));
    const uint8_t* records = reinterpret_cast<const uint8_t*>(stl.data()) + 84;

    StlModel source;
    memcpy(source.header, stl.data(), 80);
    source.nFacet = n;
    fuzz::Check(WeldVertices(&source, records, 1) == 0, "welding failed");

    static fuzz::ScratchFile packed;
    FILE* file = packed.Fresh();
    fuzz::Check(WritePackedModel(file, "fuzz.zyp", &source, 1, nullptr) == 0, "packing failed");
    rewind(file);
    StlModel back;
    fuzz::Check(UnpackFile(file, "fuzz.zyp", &back) == 0, "the packed file does not load");
    fuzz::Check(CompareModels(source, back) == 0, "the comparison found a differing vertex");
    CheckCorners(source, back, records);
    return 0;
}
