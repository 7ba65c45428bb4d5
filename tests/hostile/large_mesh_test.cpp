// Meshes at the limit of the 24-bit vertex indices: a triangle soup of
// 5,592,405 facets (16,777,215 distinct corners) and one facet more that adds
// one corner (exactly 2^24 vertices: packs) or two (2^24 + 1: refused), or
// far more (refused before all are counted). The files are made here, about
// 280 MB each, and removed at the end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kSoupFacets = 5592405;

// Facet t of the soup has the corners (t,0,0), (t,1,0), (t,0,1), all of its own.
void WriteSoup(const test::fs::path& path, const std::vector<test::StlFacet>& extra)
{
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string head = std::string(80, '\0') + test::Le32(kSoupFacets + uint32_t(extra.size()));
    fwrite(head.data(), 1, head.size(), file);
    std::string block;
    for (uint32_t t = 0; t < kSoupFacets; ++t) {
        const float x = float(t);
        block += test::StlRecordBytes({{1, 0, 0}, {{x, 0, 0}, {x, 1, 0}, {x, 0, 1}}});
        if (block.size() >= (1 << 20)) {
            fwrite(block.data(), 1, block.size(), file);
            block.clear();
        }
    }
    for (const test::StlFacet& f : extra)
        block += test::StlRecordBytes(f);
    fwrite(block.data(), 1, block.size(), file);
    ASSERT_EQ(fclose(file), 0);
}

}  // namespace

TEST(HostileLarge, ExactlyTwoTo24Vertices)
{
    test::ScratchDir dir;
    // One new corner, (0,1,1), with two corners of facet 0.
    WriteSoup(dir / "big.stl", {{{1, 0, 0}, {{0, 1, 0}, {0, 1, 1}, {0, 0, 1}}}});
    const test::RunResult run = test::RunProgram(dir.path(), {"big.stl"});
    EXPECT_EQ(run.exitCode, 0);
    // Sorted, facet 0 is (0, 2, 1), facet t is (3t+1, 3t+3, 3t+2), the last one
    // (2, 3, 1): d0 from -16777211 to 4 needs 25 bits (indexBits 25), d1 and d2
    // 2 bits each; no facet is linked, so every record takes 29 bits, 4 bytes.
    // flen = 118 + 12 * 2^24 + 699051 + 4 * 5592406.
    EXPECT_EQ(run.out, std::string(test::kBanner) +
                           "Read...\nFacets 5592406, STL memory 279620300"
                           "\nVertices 16777216, Indexes 5592406; memory 201326592+134217744 = 335544336"
                           "\nAnalaizing..\rWriting file big.zyp\nflen 224395385 (80.3%)"
                           "\nReading file big.zyp.\nCompearing two STL:Ok");
    EXPECT_EQ(test::fs::file_size(dir / "big.zyp"), 224395385u);
    const int32_t width[3] = {25, 2, 2};
    const int32_t minDiff[3] = {-16777211, 1, -2};
    FILE* zyp = fopen((dir / "big.zyp").c_str(), "rb");
    ASSERT_NE(zyp, nullptr);
    std::string head(118, '\0');
    EXPECT_EQ(fread(head.data(), 1, head.size(), zyp), head.size());
    fclose(zyp);
    EXPECT_EQ(head, test::PackHeaderBytes(5592406, 16777216, width, minDiff, ""));
}

TEST(HostileLarge, TwoTo24PlusOneVerticesAreRefused)
{
    test::ScratchDir dir;
    // Two new corners, (0,1,1) and (0,2,0), with one corner of facet 0.
    WriteSoup(dir / "big.stl", {{{-1, 0, 0}, {{0, 1, 0}, {0, 1, 1}, {0, 2, 0}}}});
    const std::uintmax_t size = test::fs::file_size(dir / "big.stl");
    const test::RunResult run = test::RunProgram(dir.path(), {"big.stl"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, std::string(test::kBanner) +
                           "Read...\nToo many vertices: 16777217 distinct corners, at most 16777216");
    EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{"big.stl"});
    EXPECT_EQ(test::fs::file_size(dir / "big.stl"), size);
}

// Far more corners than a model may have vertices: the welding stops once
// there is no room for more, before it has counted them all.
TEST(HostileLarge, FarMoreVerticesAreRefusedEarly)
{
    test::ScratchDir dir;
    std::vector<test::StlFacet> extra;
    for (uint32_t t = 0; t < 100000; ++t) {
        const float x = float(t);
        extra.push_back({{0, 0, 1}, {{x, 5, 5}, {x, 6, 5}, {x, 5, 6}}});
    }
    WriteSoup(dir / "big.stl", extra);
    const test::RunResult run = test::RunProgram(dir.path(), {"big.stl"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, std::string(test::kBanner) + "Read...\nToo many vertices: more than 16777216 distinct corners");
    EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{"big.stl"});
}
