// Every real mesh of the shared corpus packs, reads back and unpacks to the
// same corners, bit for bit and in the same order.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "stl/stl_reader.h"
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
    test::CaptureStdout([&] { ASSERT_EQ(ReadStl(path.c_str(), model, 1), 0); });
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
