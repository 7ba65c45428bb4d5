#include "stl/ascii_chunks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// The text after a first line of 8 bytes, n plain facets (corner x = i) and
// what follows; starts holds the offset of each facet's first word.
struct FacetsText {
    std::string bytes = "solid t\n";
    std::vector<int64_t> starts;
};

FacetsText PlainFacets(int n, const std::string& closing = "endfacet")
{
    FacetsText t;
    for (int i = 0; i < n; ++i) {
        t.bytes += i % 2 == 0 ? "  " : "\r\n";
        t.starts.push_back(int64_t(t.bytes.size()));
        const std::string x = std::to_string(i);
        t.bytes += "facet normal 0 0 1\n outer loop\n  vertex " + x + " 0 0\n  vertex " + x + ".5 1 0\n  vertex 0 " +
                   x + "e-15 1\n endloop\n " + closing + "\n";
    }
    return t;
}

std::string Records(int n)
{
    std::string records;
    for (int i = 0; i < n; ++i) {
        const float x = float(i);
        const float tiny = strtof((std::to_string(i) + "e-15").c_str(), nullptr);
        records += test::StlRecordBytes({{0, 0, 1}, {{x, 0, 0}, {x + 0.5f, 1, 0}, {0, tiny, 1}}});
    }
    return records;
}

struct Result {
    bool taken = false;
    WindowsEnd end;
    std::string records;
    int calls = 0;
};

// Reads the text (behind its first line) in windows from a plain file; the
// sink refuses its call number refuse.
Result ReadInWindows(const std::string& text, int32_t threads, const AsciiWindows& windows, int refuse = -1)
{
    Result r;
    FILE* file = tmpfile();
    if (file == nullptr || fwrite(text.data(), 1, text.size(), file) != text.size() || fflush(file) != 0) {
        ADD_FAILURE() << "cannot write the text";
        return r;
    }
    const WindowText input{fileno(file), 0, int64_t(text.find('\n') + 1), int64_t(text.size())};
    r.taken = ReadFacetsInWindows(
        input, threads, windows,
        [&r, refuse](const uint8_t* records, int32_t n) {
            if (r.calls++ == refuse)
                return false;
            r.records.append(reinterpret_cast<const char*>(records), size_t(n) * 50);
            return true;
        },
        &r.end);
    fclose(file);
    return r;
}

// The windows left off at facet n: at its first word, or in the blanks before
// it behind the facet before.
void ExpectFacetStart(const FacetsText& t, const Result& r)
{
    ASSERT_LT(size_t(r.end.facets), t.starts.size());
    const int64_t start = t.starts[size_t(r.end.facets)];
    const int64_t earliest = r.end.facets > 0 ? t.starts[size_t(r.end.facets) - 1] + 1 : 8;
    ASSERT_GE(r.end.offset, earliest);
    ASSERT_LE(r.end.offset, start);
    EXPECT_EQ(t.bytes.substr(size_t(r.end.offset), size_t(start - r.end.offset)).find_first_not_of(" \t\r\n"),
              std::string::npos);
}

struct Setting {
    int32_t threads;
    AsciiWindows windows;
};

// Windows of the program's length, and windows ending at every few bytes,
// some with a reach shorter than a facet.
const Setting kSettings[] = {
    {1, {}}, {4, {}}, {4, {7, 256}}, {3, {64, 96}}, {2, {97, 150}}, {3, {61, 30}}, {5, {200, 0}},
};

}  // namespace

// Plain facets are all taken, in order, with the words of the last one as
// written, and the windows leave off at the end of the solid.
TEST(AsciiChunks, TakePlainFacetsUpToTheEndOfTheSolid)
{
    FacetsText t = PlainFacets(40, "EndFacet");
    const int64_t endSolid = int64_t(t.bytes.size()) + 1;
    t.bytes += "\nendsolid t\n";
    t.starts.push_back(endSolid);
    for (const Setting& s : kSettings) {
        SCOPED_TRACE(testing::Message() << s.threads << " threads, windows " << s.windows.bytes << "+"
                                        << s.windows.reach);
        const Result r = ReadInWindows(t.bytes, s.threads, s.windows);
        EXPECT_TRUE(r.taken);
        if (s.windows.reach < 100) {
            // A facet that runs past its window ends the windows' part there.
            EXPECT_LT(r.end.facets, 40);
            ExpectFacetStart(t, r);
        } else {
            EXPECT_EQ(r.end.facets, 40);
            EXPECT_EQ(r.end.offset, endSolid);
            EXPECT_STREQ(r.end.endfacet, "EndFacet");
            EXPECT_STREQ(r.end.loop, "loop");
        }
        EXPECT_EQ(r.records, Records(int(r.end.facets)));
    }
}

// Facets out of the plain grammar end the windows' part at their first word,
// wherever the windows end around them.
TEST(AsciiChunks, StopAtTheFirstFacetOutOfThePlainGrammar)
{
    const std::string nul("vertex 0\0 0 0", 13);
    const std::string odd[] = {"vertex 0x1 0 0", "vertex 1e 0 0", "vertex 1.5.5 0 0", "vertex 0 0 0 0",
                               "vertex 1 0 " + std::string(64, '1'), nul, "vertex 0 0 0q", "verte 0 0 0", "vertex0 0 0",
                               "vertex\t0 0 inf"};
    for (const std::string& word : odd) {
        FacetsText t = PlainFacets(12);
        const int64_t stop = int64_t(t.bytes.size()) + 1;
        t.starts.push_back(stop);
        t.bytes += "\nfacet normal 0 0 1 outer loop " + word + " vertex 0 0 0 vertex 0 0 0 endloop endfacet\n";
        t.bytes += PlainFacets(5).bytes.substr(8) + "endsolid\n";
        for (const Setting& s : kSettings) {
            SCOPED_TRACE(testing::Message() << word << ": " << s.threads << " threads, windows " << s.windows.bytes
                                            << "+" << s.windows.reach);
            const Result r = ReadInWindows(t.bytes, s.threads, s.windows);
            EXPECT_TRUE(r.taken);
            ExpectFacetStart(t, r);
            if (s.windows.reach >= 100) {
                EXPECT_EQ(r.end.facets, 12);
                EXPECT_EQ(r.end.offset, stop);
            }
            EXPECT_EQ(r.records, Records(int(r.end.facets)));
        }
    }
}

// A text without a facet is left whole to the facet-by-facet reading; a
// refused run of records ends the reading at once.
TEST(AsciiChunks, NoFacetsAndRefusedRecords)
{
    const std::pair<std::string, int64_t> texts[] = {
        {"solid t\n", 8}, {"solid t\n    \n", 13}, {"solid t\nendsolid t\n", 8}, {"solid t\n  end", 10}};
    for (const auto& [text, offset] : texts) {
        const Result r = ReadInWindows(text, 3, {7, 64});
        EXPECT_TRUE(r.taken);
        EXPECT_EQ(r.end.facets, 0);
        EXPECT_EQ(r.end.offset, offset);
        EXPECT_EQ(r.calls, 0);
    }
    const FacetsText t = PlainFacets(60);
    const Result r = ReadInWindows(t.bytes + "endsolid\n", 4, {200, 200}, 2);
    EXPECT_FALSE(r.taken);
    EXPECT_EQ(r.calls, 3);
}
