// Every real mesh of the corpus folder (the shared one, or any folder of STL
// files that ZYNTRAX_CORPUS names) packs, reads back and unpacks to the same
// corners, bit for bit and in the same order; the meshes of the shared
// corpus have the counts it gives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/parallel.h"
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
    test::CaptureStdout([&] { ASSERT_EQ(ReadStl(path.c_str(), model, AvailableCpus()), 0); });
}

}  // namespace

// The counts of a mesh the table names; null for any other.
const CorpusMesh* Known(const std::string& name)
{
    for (const CorpusMesh& mesh : kMeshes)
        if (name == mesh.name)
            return &mesh;
    return nullptr;
}

TEST(Corpus, EveryMeshRoundTripsBitForBit)
{
    REQUIRE_CORPUS();
    const std::vector<std::filesystem::path> files = test::CorpusFiles();
    EXPECT_FALSE(files.empty());
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.string());
        test::ScratchDir dir;
        // Copied under a name the program takes whatever the file's own name
        // (only the text behind the first '.' is taken as the extension).
        const std::string name = "mesh.stl";
        std::filesystem::copy_file(file, dir / name);
        const std::string stem = "mesh";

        const test::RunResult pack = test::RunProgram(dir.path(), {name});
        EXPECT_EQ(pack.exitCode, 0) << pack.out;
        const bool ok = pack.out.size() >= 2 && pack.out.compare(pack.out.size() - 2, 2, "Ok") == 0;
        EXPECT_TRUE(ok || pack.out.find("\n\tNormal difference: ") != std::string::npos) << pack.out;
        const test::RunResult unpack = test::RunProgram(dir.path(), {stem + ".zyp", "back.stl"});
        EXPECT_EQ(unpack.exitCode, 0) << unpack.out;

        StlModel source;
        StlModel back;
        Load(dir / name, &source);
        Load(dir / "back.stl", &back);
        if (const CorpusMesh* mesh = Known(file.filename().string())) {
            EXPECT_EQ(source.nFacet, mesh->facets);
            EXPECT_EQ(source.nVertex, mesh->vertices);
        }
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
