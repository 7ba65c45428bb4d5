// Every real mesh of the shared corpus packs, reads back and unpacks to the
// same corners, bit for bit and in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "mesh/weld.h"
#include "stl/ascii_stl.h"
#include "stl/stl_reader.h"
#include "tests/reference/reference_ascii.h"
#include "tests/reference/reference_weld.h"
#include "tests/support/test_support.h"

namespace {

struct CorpusMesh {
    const char* name;
    int32_t facets;
    int32_t vertices;
};

// Counted independently of this program (the corpus's own README).
const CorpusMesh kMeshes[] = {
    {"numpystl-triamid.stl", 10, 7},
    {"trimesh-multibody.stl", 32, 20},
    {"trimesh-soup.stl", 100, 300},
    {"trimesh-20mm-xyz-cube.stl", 260, 132},
    {"numpystl-HalfDonut_ascii.stl", 288, 144},
    {"numpystl-HalfDonut_binary.stl", 288, 144},
    {"trimesh-octagonal_pocket.stl", 3262, 1658},
    {"trimesh-busted.STL", 3878, 1941},
    {"numpystl-bwb.stl", 4464, 2234},
    {"trimesh-1002_tray_bottom.STL", 4520, 2216},
    {"trimesh-ADIS16480.STL", 7436, 3672},
    {"numpystl-rear_case.stl", 18808, 9404},
    {"trimesh-counter_unitsmm.STL", 83750, 41837},
};

void Load(const std::filesystem::path& path, StlModel* model)
{
    test::CaptureStdout([&] { ASSERT_EQ(ReadStl(path.c_str(), model), 0); });
}

}  // namespace

TEST(Corpus, EveryMeshRoundTripsBitForBit)
{
    REQUIRE_CORPUS();
    for (const CorpusMesh& mesh : kMeshes) {
        SCOPED_TRACE(mesh.name);
        test::ScratchDir dir;
        std::filesystem::copy_file(test::CorpusDir() / mesh.name, dir / mesh.name);
        const std::string stem = std::string(mesh.name).substr(0, std::string(mesh.name).find('.'));

        const test::RunResult pack = test::RunProgram(dir.path(), {mesh.name});
        EXPECT_EQ(pack.exitCode, 0) << pack.out;
        const bool ok = pack.out.size() >= 2 && pack.out.compare(pack.out.size() - 2, 2, "Ok") == 0;
        EXPECT_TRUE(ok || pack.out.find("\n\tNormal difference: ") != std::string::npos) << pack.out;
        const test::RunResult unpack = test::RunProgram(dir.path(), {stem + ".zyp", "back.stl"});
        EXPECT_EQ(unpack.exitCode, 0) << unpack.out;

        StlModel source;
        StlModel back;
        Load(dir / mesh.name, &source);
        Load(dir / "back.stl", &back);
        EXPECT_EQ(source.nFacet, mesh.facets);
        EXPECT_EQ(source.nVertex, mesh.vertices);
        ASSERT_EQ(back.nFacet, source.nFacet);
        for (int32_t i = 0; i < source.nFacet; ++i) {
            for (int k = 0; k < 3; ++k) {
                const Vertex& a = source.v[source.f[i].iVertex[k]];
                const Vertex& b = back.v[back.f[i].iVertex[k]];
                ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << "facet " << i << " corner " << k;
            }
        }
    }
}

// The fast text scanner writes the very bytes that the C library's formatted
// input gives, and the fast welding builds the very table and indices of the
// sort over all corners, on every real mesh.
TEST(Corpus, FastPathsEqualTheReferenceReadings)
{
    REQUIRE_CORPUS();
    int texts = 0;
    for (const CorpusMesh& mesh : kMeshes) {
        SCOPED_TRACE(mesh.name);
        std::string bytes = test::ReadFileBytes(test::CorpusDir() / mesh.name);
        if (bytes.compare(0, 5, "solid") == 0 && bytes.find("facet") != std::string::npos &&
            bytes.find('\0') == std::string::npos) {
            std::string text = DropCarriageReturns(bytes);
            FILE* fastIn = fmemopen(bytes.data(), bytes.size(), "rb");
            FILE* refIn = fmemopen(text.data(), text.size(), "rb");
            FILE* fastOut = tmpfile();
            FILE* refOut = tmpfile();
            int32_t fast = -1;
            int32_t ref = -1;
            const std::string fastText = test::CaptureStdout([&] { fast = ConvertAsciiStl(fastIn, "m", fastOut, "t"); });
            const std::string refText =
                test::CaptureStdout([&] { ref = ReferenceConvertAsciiStl(refIn, "m", refOut, "t"); });
            EXPECT_EQ(fast, ref);
            EXPECT_EQ(fastText, refText);
            const std::string converted = test::ReadStream(fastOut);
            EXPECT_EQ(converted, test::ReadStream(refOut));
            bytes = converted;  // weld what the text became
            ++texts;
            for (FILE* f : {fastIn, refIn, fastOut, refOut})
                fclose(f);
        }
        // Weld the records both ways.
        ASSERT_GE(bytes.size(), 84u);
        const int32_t n = int32_t((bytes.size() - 84) / 50);
        const int32_t count = std::min(n, int32_t(test::Le32At(reinterpret_cast<const uint8_t*>(bytes.data()) + 80)));
        StlModel fast;
        StlModel reference;
        fast.nFacet = count;
        reference.nFacet = count;
        const uint8_t* records = reinterpret_cast<const uint8_t*>(bytes.data()) + 84;
        const std::string a = test::CaptureStdout([&] { WeldVertices(&fast, records); });
        const std::string b = test::CaptureStdout([&] { ReferenceWeld(&reference, records); });
        EXPECT_EQ(a, b);
        ASSERT_EQ(fast.nVertex, reference.nVertex);
        // Equal as floats: which of two signed zeros is kept may differ.
        for (int32_t i = 0; i < fast.nVertex; ++i) {
            ASSERT_EQ(fast.v[i].x, reference.v[i].x) << i;
            ASSERT_EQ(fast.v[i].y, reference.v[i].y) << i;
            ASSERT_EQ(fast.v[i].z, reference.v[i].z) << i;
        }
        for (int32_t i = 0; i < count; ++i)
            ASSERT_EQ(memcmp(fast.f[i].iVertex, reference.f[i].iVertex, 12), 0) << "facet " << i;
    }
    EXPECT_EQ(texts, 5);  // the corpus's ASCII meshes
}
