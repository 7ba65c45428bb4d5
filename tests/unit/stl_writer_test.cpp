#include "tests/reference/reference_stl_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stl/stl_writer.h"
#include "tests/support/test_support.h"

namespace {

// Vertex j of model s, and facet i of it: corners 3i+1, 3i+2, 3i, so that the
// order of the corners is the facet's and not the table's.
Vertex TableVertex(int32_t s, int32_t j)
{
    return {float(s * 1000 + j), float(j) * 0.25f, -float(j)};
}

int32_t CornerIndex(int32_t i, int k)
{
    return 3 * i + (k + 1) % 3;
}

test::StlFacet ExpectedFacet(int32_t s, int32_t i)
{
    test::StlFacet f = {{float(s + i), -0.0f, 0.5f}, {}};
    for (int k = 0; k < 3; ++k) {
        const Vertex p = TableVertex(s, CornerIndex(i, k));
        f.corner[k][0] = p.x;
        f.corner[k][1] = p.y;
        f.corner[k][2] = p.z;
    }
    return f;
}

// Model s of n facets over its own table of 3n vertices.
void Fill(StlModel* m, int32_t s, int32_t n, const std::string& header)
{
    std::vector<Vertex> vertices;
    for (int32_t j = 0; j < 3 * n; ++j)
        vertices.push_back(TableVertex(s, j));
    std::vector<Facet> facets;
    for (int32_t i = 0; i < n; ++i) {
        const test::StlFacet e = ExpectedFacet(s, i);
        facets.push_back(
            {{e.normal[0], e.normal[1], e.normal[2]}, {CornerIndex(i, 0), CornerIndex(i, 1), CornerIndex(i, 2)}});
    }
    test::FillModel(m, vertices, facets, header);
}

struct Layout {
    const char* name;
    std::vector<int32_t> facets;  // per model
    std::string header;           // of the first model
};

const Layout kLayouts[] = {
    {"12 facets", {12}, "binary header"},
    {"no facets", {0}, "empty"},
    {"5 and 7", {5, 7}, "first model"},
    {"two empty", {0, 0}, ""},
    // All 80 bytes used: no terminating zero, and every byte is copied.
    {"80-byte header", {1}, std::string(40, 'H') + std::string(40, 'x')},
    {"header with zeros", {2}, std::string("ab\0cd\0\0ef", 9)},
    // More records than one write block of the writer.
    {"2500 facets", {2500}, "big"},
    {"1024 and 1", {1024, 1}, "exact block"},
};

std::string Expected(const Layout& layout)
{
    std::vector<test::StlFacet> facets;
    for (size_t m = 0; m < layout.facets.size(); ++m)
        for (int32_t i = 0; i < layout.facets[m]; ++i)
            facets.push_back(ExpectedFacet(int32_t(m), i));
    return test::BinaryStl(layout.header, facets);
}

// The models of a layout; the second and later headers are never written.
struct Models {
    explicit Models(const Layout& layout) : list(layout.facets.size())
    {
        for (size_t m = 0; m < list.size(); ++m)
            Fill(&list[m], int32_t(m), layout.facets[m], m == 0 ? layout.header : "not written");
    }
    std::vector<StlModel> list;
};

}  // namespace

TEST(StlWriter, RecordsOnAStream)
{
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const Models models(layout);
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        std::string out = test::CaptureStdout([&] {
            EXPECT_EQ(WriteStlRecords(file, "stream", models.list.data(), int32_t(models.list.size())), 0);
        });
        const std::string bytes = test::ReadStream(file);
        fclose(file);
        EXPECT_EQ(out, "");
        const std::string expected = Expected(layout);
        int32_t total = 0;
        for (int32_t n : layout.facets)
            total += n;
        ASSERT_EQ(bytes.size(), 84u + 50u * size_t(total));
        EXPECT_EQ(bytes.substr(80, 4), test::Le32(uint32_t(total)));
        for (int32_t i = 0; i < total; ++i) {
            EXPECT_EQ(bytes[84 + 50 * size_t(i) + 48], 0) << i;
            EXPECT_EQ(bytes[84 + 50 * size_t(i) + 49], 0) << i;
        }
        EXPECT_TRUE(bytes == expected);
    }
}

TEST(StlWriter, SizeIsTheHeadAndFiftyBytesAFacetOfEveryModel)
{
    struct Case {
        std::vector<int32_t> facets;
        size_t bytes;
    };
    const Case cases[] = {{{12}, 684}, {{0}, 84}, {{5, 7}, 684}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const Models models({"", c.facets, "h"});
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(WriteStlRecords(file, "s", models.list.data(), int32_t(models.list.size())), 0);
        EXPECT_EQ(test::ReadStream(file).size(), c.bytes);
        fclose(file);
    }
}

TEST(StlWriter, BinaryFileReplacesAnExistingOne)
{
    test::ScratchDir dir;
    const std::filesystem::path path = dir / "out.stl";
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        // A longer file of that name is replaced, not overwritten in place.
        test::WriteFileBytes(path, std::string(200000, 'z'));
        const Models models(layout);
        const std::string out = test::CaptureStdout([&] {
            EXPECT_EQ(WriteBinaryStl(path.c_str(), models.list.data(), int32_t(models.list.size())), 0);
        });
        EXPECT_EQ(out, "");
        EXPECT_TRUE(test::ReadFileBytes(path) == Expected(layout));
    }
}

TEST(StlWriter, FailuresAreReported)
{
    test::ScratchDir dir;
    const std::string missing = (dir / "no_such_folder" / "out.stl").string();
    const bool haveFull = std::filesystem::exists("/dev/full");
    struct Case {
        std::string name;
        int32_t facets;
        int32_t result;
        std::string out;
    };
    const Case cases[] = {
        {missing, 3, 2, "\nFile not found" + missing},
        // A small file fails only when it is flushed at the close, a large one
        // at a block write; either is reported once.
        {"/dev/full", 0, 3, "\nWrite error/dev/full"},
        {"/dev/full", 3, 3, "\nWrite error/dev/full"},
        {"/dev/full", 3000, 3, "\nWrite error/dev/full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.facets));
        if (c.name == "/dev/full" && !haveFull)
            continue;
        const Models models({"", {c.facets}, "h"});
        const std::string out = test::CaptureStdout([&] {
            EXPECT_EQ(WriteBinaryStl(c.name.c_str(), models.list.data(), 1), c.result);
        });
        EXPECT_EQ(out, c.out);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "no_such_folder"));
}

TEST(StlWriter, ShortStreamIsAWriteError)
{
    struct Case {
        size_t room;  // bytes the stream can take
        int32_t facets;
    };
    // No room for the header; room for the header but not for every record.
    const Case cases[] = {{50, 1}, {83, 0}, {100, 1}, {84 + 50 * 3 - 1, 3}, {84 + 50 * 1500, 2000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        std::vector<char> memory(c.room);
        FILE* file = fmemopen(memory.data(), memory.size(), "wb");
        ASSERT_NE(file, nullptr);
        setvbuf(file, nullptr, _IONBF, 0);
        const Models models({"", {c.facets}, "h"});
        const std::string out = test::CaptureStdout([&] {
            EXPECT_EQ(WriteStlRecords(file, "mem.stl", models.list.data(), 1), 3);
        });
        fclose(file);
        EXPECT_EQ(out, "\nWrite errormem.stl");
    }
}
