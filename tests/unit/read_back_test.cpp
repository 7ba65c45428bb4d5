#include "packed/read_back.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mesh/weld.h"
#include "tests/support/test_support.h"

namespace {

// A welded mesh, its packed file in a scratch folder and what packing
// learned.
struct PackedMesh {
    StlModel model;
    PackedFacts facts;
    std::string bytes;
    ~PackedMesh() { ReleasePackedFacts(&facts); }
};

void PackMesh(PackedMesh* p, const std::filesystem::path& path, int64_t nFacets)
{
    const std::string records = test::BinaryStl("busy", test::BusyMesh(nFacets, 11)).substr(84);
    p->model.nFacet = int32_t(nFacets);
    test::CaptureStdout([&] {
        ASSERT_EQ(WeldVertices(&p->model, reinterpret_cast<const uint8_t*>(records.data()), 4), 0);
        ASSERT_EQ(WritePackedModel(nullptr, path.c_str(), &p->model, 4, &p->facts), 0);
    });
    p->bytes.assign(reinterpret_cast<const char*>(p->facts.buffer), size_t(p->facts.length));
    test::WriteFileBytes(path, p->bytes);
}

}  // namespace

TEST(ReadBack, TheFileJustWrittenMatches)
{
    test::ScratchDir dir;
    const std::filesystem::path path = dir / "busy.zyp";
    for (int64_t n : {int64_t(100), int64_t(6568), int64_t(100000)}) {
        SCOPED_TRACE(n);
        PackedMesh p;
        PackMesh(&p, path, n);
        for (int32_t threads : {1, 5}) {
            bool matches = false;
            const std::string out =
                test::CaptureStdout([&] { matches = ReadBackMatches(path.c_str(), path.c_str(), p.model, p.facts, threads); });
            EXPECT_TRUE(matches);
            // The dot the unpacker prints at facet 6567.
            EXPECT_EQ(out, "\nReading file " + path.string() + (n > 6567 ? "." : ""));
        }
    }
}

// Anything amiss is no match, and nothing is printed: the run then reads the
// file the full way. (The bits that pad a record to its last byte are no
// field: a reader never looks at them.)
TEST(ReadBack, AnyDifferenceIsNoMatch)
{
    test::ScratchDir dir;
    const std::filesystem::path path = dir / "busy.zyp";
    PackedMesh p;
    PackMesh(&p, path, 100000);
    const size_t vertices = 118;
    const size_t records = size_t(118 + 12 * p.model.nVertex + (p.model.nFacet + 7) / 8);
    struct Case {
        const char* what;
        std::string bytes;
    };
    auto flipped = [&](size_t at, uint8_t bit) {
        std::string b = p.bytes;
        b[at] = char(uint8_t(b[at]) ^ bit);
        return b;
    };
    const Case cases[] = {
        {"a vertex bit", flipped(vertices + 12 * 500 + 5, 0x10)},
        {"the last vertex's last bit", flipped(records - (p.model.nFacet + 7) / 8 - 1, 0x80)},
        {"a record bit in the middle", flipped(records + (p.bytes.size() - records) / 2, 0x01)},
        {"the last record's first bit", flipped(p.bytes.size() - 1, 0x01)},
        {"the method", flipped(8, 0x01)},
        {"the facet count", flipped(12, 0x01)},
        {"cut short", p.bytes.substr(0, p.bytes.size() - 1)},
        {"no file", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(path);
        if (!c.bytes.empty())
            test::WriteFileBytes(path, c.bytes);
        bool matches = true;
        const std::string out =
            test::CaptureStdout([&] { matches = ReadBackMatches(path.c_str(), path.c_str(), p.model, p.facts, 4); });
        EXPECT_FALSE(matches);
        EXPECT_EQ(out, "");
    }
}
