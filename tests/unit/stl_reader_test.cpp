#include "stl/stl_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/parallel.h"
#include "tests/support/test_support.h"

using namespace std::string_literals;

namespace {

// Facet 0 has corners (0,0,0), (0,1,0) and (0,0,0), so only two distinct vertices; every later
// facet adds three new ones. A mesh of n > 0 facets therefore has 3n - 1 vertices once equal
// corners are merged: 2 for one facet, 5 for two, 1799 for 600. Changing these coordinates changes
// the vertex counts expected in the tables below.
std::vector<test::StlFacet> Facets(int n)
{
    std::vector<test::StlFacet> facets;
    for (int i = 0; i < n; ++i)
        facets.push_back({{0, 0, 1}, {{float(i), 0, 0}, {float(i), 1, 0}, {0, 0, float(i)}}});
    return facets;
}

struct Load {
    int32_t result;
    std::string out;
};

Load ReadFile(const std::filesystem::path& path, StlModel* model)
{
    Load load;
    load.out = test::CaptureStdout([&] { load.result = ReadStl(path.c_str(), model, AvailableCpus()); });
    return load;
}

// A facet costs 50 bytes in the file and 24 in memory, a vertex 12. Stats(2, 5) thus expects 100
// for the STL memory and 60+48 = 108 for the model. The number after "Indexes" is the facet count
// again.
std::string Stats(int facets, int vertices)
{
    return "\nFacets " + std::to_string(facets) + ", STL memory " + std::to_string(50 * facets) + "\nVertices " +
           std::to_string(vertices) + ", Indexes " + std::to_string(facets) + "; memory " +
           std::to_string(12 * vertices) + "+" + std::to_string(24 * facets) + " = " +
           std::to_string(12 * vertices + 24 * facets);
}

}  // namespace

TEST(StlReader, BinaryFilesAndTheirCounts)
{
    test::ScratchDir dir;
    const std::string p = (dir / "m.stl").string();
    struct Case {
        const char* what;
        std::string bytes;
        int32_t result;
        std::string out;
        int32_t nFacet;
    };
    const std::string thousandWith600 = test::BinaryStl("", Facets(600), 1000);
    const std::string tenWith15 = test::BinaryStl("", Facets(15), 10);
    const Case cases[] = {
        {"empty file", "", kStlUnreadable, "\nRead error" + p, 0},
        {"header only", std::string(80, 'h'), 0, Stats(0, 0), 0},
        {"header and part of the count", std::string(82, 'h'), 0, Stats(0, 0), 0},
        {"count 0", test::BinaryStl("", {}), 0, Stats(0, 0), 0},
        {"count 0 with records present", test::BinaryStl("", Facets(3), 0), 0, Stats(0, 0), 0},
        {"no record although announced", test::BinaryStl("", {}, 5), kStlUnreadable, "\nRead error" + p, 0},
        {"1000 announced, 600 present", thousandWith600, 0,
         "\nNumber of facets: must be 1000, actual 600" + Stats(600, 1799), 600},
        {"10 announced, 15 present", tenWith15, 0, Stats(10, 29), 10},
        {"negative count", test::BinaryStl("", Facets(1), 0xFFFFFFFFu), kStlNegativeCount, "\nError #50 " + p, 0},
        {"count 0x80000000", test::BinaryStl("", Facets(1), 0x80000000u), kStlNegativeCount, "\nError #50 " + p, 0},
        // A size beyond 32 bits: only the records present are allocated.
        {"count 2^31 - 1", test::BinaryStl("", Facets(2), 0x7FFFFFFF), 0,
         "\nNumber of facets: must be 2147483647, actual 2" + Stats(2, 5), 2},
        {"a partial record after the last", test::BinaryStl("", Facets(2), 3) + std::string(30, 'x'), 0,
         "\nNumber of facets: must be 3, actual 2" + Stats(2, 5), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFileBytes(p, c.bytes);
        StlModel model;
        const Load load = ReadFile(p, &model);
        EXPECT_EQ(load.result, c.result);
        EXPECT_EQ(load.out, c.out);
        if (c.result == 0) {
            EXPECT_EQ(model.nFacet, c.nFacet);
        }
    }
}

TEST(StlReader, MissingFile)
{
    StlModel model;
    const Load load = ReadFile("/nonexistent/m.stl", &model);
    EXPECT_EQ(load.result, kStlNotOpened);
    EXPECT_EQ(load.out, "\nFile not found/nonexistent/m.stl");
}

// A binary file may begin with "solid": its length, 84 + 50 c up to 49 bytes
// more, tells it from text. A header that merely starts with the letters is
// binary anyway.
TEST(StlReader, SolidHeaders)
{
    test::ScratchDir dir;
    const std::string p = (dir / "m.stl").string();
    const std::string textError = "\nError in file " + p + " >";
    struct Case {
        const char* what;
        std::string bytes;
        int32_t result;
        std::string out;
        int32_t nFacet;
    };
    std::string solidNul = "solid";
    solidNul.resize(80, '\0');
    // One facet makes 84 + 50 = 134 bytes, so lengths 134 to 183 count as binary despite the line
    // break. The rows below try 134, 135 and 183, and then 133, which is read as text.
    const std::string named = test::BinaryStl("solid name\n", {test::kTriangle});
    // Text whose bytes 80..83 hold 2^31 + 1: 84 + 50 c is 134 modulo 2^32,
    // the file's length, but not in full.
    const std::string wraps =
        "solid x\n" + std::string(72, ' ') + test::Le32(0x80000001u) + test::StlRecordBytes(test::kTriangle);
    // Each row that fails as text shows the offending word between > and <, cut at its first zero
    // byte. In the wrapping case the first line ends after "solid x", the blanks are skipped, and
    // the next word starts with the count bytes 01 00 00 80, so just \x01 is shown.
    const Case cases[] = {
        {"solid name, exact size", test::BinaryStl("solid part.stl  2014", Facets(3)), 0, Stats(3, 8), 3},
        {"one trailing byte", test::BinaryStl("solid x", Facets(3)) + "z", 0, Stats(3, 8), 3},
        {"49 trailing bytes", test::BinaryStl("solid x", Facets(3)) + std::string(49, 'z'), 0, Stats(3, 8), 3},
        {"solid followed by zero bytes", test::BinaryStl(solidNul, Facets(2)), 0, Stats(2, 5), 2},
        {"SOLID in capitals", test::BinaryStl("SOLID x", Facets(1)), 0, Stats(1, 2), 1},
        {"solidity", test::BinaryStl("solidity", Facets(1)), 0, Stats(1, 2), 1},
        {"line break in the header, exact size", named, 0, Stats(1, 3), 1},
        {"line break in the header, one trailing byte", named + "\n", 0, Stats(1, 3), 1},
        {"line break in the header, 49 trailing bytes", named + std::string(49, ' '), 0, Stats(1, 3), 1},
        // Read as text, the first line never ends: it is shown up to its first zero byte.
        {"50 trailing bytes: read as text", test::BinaryStl("solid x", Facets(3)) + std::string(50, 'z'),
         kStlBadText, textError + "solid x<", 0},
        {"solid followed by zero bytes, 50 trailing bytes",
         test::BinaryStl(solidNul, {test::kTriangle}) + test::StlRecordBytes(test::kTriangle), kStlBadText,
         textError + "solid<", 0},
        // The first word after the first line starts with a zero byte.
        {"line break in the header, one byte short: read as text", named.substr(0, named.size() - 1), kStlBadText,
         textError + "<", 0},
        {"count wrapping 32 bits: read as text", wraps, kStlBadText, textError + "\x01<", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteFileBytes(p, c.bytes);
        StlModel model;
        const Load load = ReadFile(p, &model);
        EXPECT_EQ(load.result, c.result) << load.out;
        EXPECT_EQ(load.out, c.out);
        EXPECT_EQ(model.nFacet, c.nFacet);
        // A failed load compares zero bytes, so the header is checked only where the load
        // succeeds.
        EXPECT_EQ(memcmp(model.header, c.bytes.data(), c.result == 0 ? 80 : 0), 0);
        // Holds for every row, including those that go through the text path and fail: nothing but
        // the input may remain in the folder.
        EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{"m.stl"});
    }
}

TEST(StlReader, AsciiLoadsThroughATemporaryFileThatIsRemoved)
{
    test::ScratchDir dir;
    const std::string p = (dir / "a.stl").string();
    test::WriteFileBytes(p, "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                            "endloop\nendfacet\nendsolid a\n");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    StlModel model;
    const Load load = ReadFile("a.stl", &model);
    std::filesystem::current_path(before);
    EXPECT_EQ(load.result, 0);
    EXPECT_EQ(load.out, "1\n" + Stats(1, 3));
    EXPECT_EQ(std::string(model.header, 4), " a\n\0"s);
    EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{"a.stl"});

    // A failed text load removes it too.
    test::WriteFileBytes(p, "solid a\nfacet normal 0 0 1\nouter\n");
    std::filesystem::current_path(dir.path());
    StlModel broken;
    const Load failed = ReadFile("a.stl", &broken);
    std::filesystem::current_path(before);
    EXPECT_EQ(failed.result, kStlBadText);
    EXPECT_EQ(failed.out, "\nError in file a.stl >outer<");
    EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{"a.stl"});
}
