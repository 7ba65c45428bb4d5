#include "packed/unpacker.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/report_error.h"
#include "tests/support/test_support.h"

namespace {

using Corners = std::array<int32_t, 3>;
using Words = std::array<uint32_t, 3>;
using Record = std::vector<std::pair<uint32_t, int>>;  // (value, bits) fields

// A packed model file laid out field by field.
struct Zyp {
    // The explicit length keeps the zero byte as the eighth character; building from the bare
    // literal would stop before it.
    std::string signature = std::string("QUARVEL\0", 8);
    int32_t method = 2;
    int32_t nFacets = 0;
    int32_t nVertices = 0;
    // Bits per stored difference, one width for each corner. Bytes() does not read them for the
    // records, so each record must repeat the same widths in its own fields.
    int32_t width[3] = {1, 1, 1};
    // Added to the stored difference of the same corner when decoding, so negative differences can
    // be stored as unsigned fields.
    int32_t minDiff[3] = {0, 0, 0};
    std::string text;               // up to 80 bytes, zero-filled
    std::vector<Words> vertices;    // bit patterns of x, y, z
    std::string bitmap;
    std::vector<Record> records;
    std::string trailing;

    // Lays the parts out in file order: header, vertices, link bitmap, records, trailing bytes.
    // The counts are written as set, not taken from the vectors, so a test that changes one must
    // change the other.
    std::string Bytes() const
    {
        std::string b = test::PackHeaderBytes(nFacets, nVertices, width, minDiff, text, method, signature);
        uint32_t previousX = 0;
        for (const Words& v : vertices) {
            // Only x is stored as a difference from the vertex before; y and z go in whole. The
            // subtraction is on the unsigned bit patterns and may wrap: 0x7FC00001 after
            // 0x80000000 is stored as 0xFFC00001, and adding modulo 2^32 restores it.
            b += test::Le32(v[0] - previousX) + test::Le32(v[1]) + test::Le32(v[2]);
            previousX = v[0];
        }
        b += bitmap;
        for (const Record& r : records) {
            uint64_t acc = 0;
            int used = 0;
            for (const auto& [value, n] : r) {
                // Fields fill the record from the lowest bit up, and the mask keeps a value from
                // spilling into the next field. The worked example's {0, 3}, {2, 2}, {0, 2} gives
                // 2 << 3 = 0x10. A record must fit the 64 bits of acc.
                acc |= uint64_t(value & ((1ull << n) - 1)) << used;
                used += n;
            }
            // Rounds up to whole bytes, so each record starts on a byte boundary: 7 bits take one
            // byte, 9 bits take two.
            for (int k = 0; k < (used + 7) / 8; ++k)
                b += char((acc >> (8 * k)) & 0xFF);
        }
        return b + trailing;
    }
};

std::vector<Words> WordsOf(const std::vector<std::array<float, 3>>& points)
{
    std::vector<Words> w;
    for (const auto& p : points)
        w.push_back({test::Bits(p[0]), test::Bits(p[1]), test::Bits(p[2])});
    return w;
}

// Four vertices in ascending x, y, z order; facets (0, 1, 2) and (2, 1, 3),
// the second linked with A = 0, B = 1. minDiff (2, -1, 1), widths (1, 2, 2).
Zyp WorkedExample()
{
    Zyp z;
    z.nFacets = 2;
    z.nVertices = 4;
    z.width[0] = 1;
    z.width[1] = 2;
    z.width[2] = 2;
    z.minDiff[0] = 2;
    z.minDiff[1] = -1;
    z.minDiff[2] = 1;
    z.text = "worked example";
    z.vertices = WordsOf({{-2.0f, 0.5f, 7.0f}, {-2.0f, 1.5f, 7.0f}, {0.25f, 0.5f, 7.0f}, {0.25f, 1.5f, 7.0f}});
    // Bit 1 set marks facet 1 as linked; the lowest bit belongs to facet 0.
    z.bitmap = "\x02";
    // Facet 0 stores corner 0 as a plain index, 0; corner 1 is 2 - 1 + 0 = 1 and corner 2 is 0 + 1
    // + 1 = 2. Facet 1 starts with the edge code A + 4 * B = 4, which takes corners 0 and 1 from
    // the previous corners 2 and 1; its corner 2 is 1 + 1 + 1 = 3.
    z.records = {{{0, 3}, {2, 2}, {0, 2}}, {{4, 4}, {1, 2}}};
    return z;
}

struct Loaded {
    int32_t result = -1;
    std::string out;
};

// Goes through UnpackFile(), which gets an open stream, so the captured text lacks the "Reading
// file" line that Unpack() prints. The caller keeps the stream and closes it here.
Loaded LoadBytes(const std::string& bytes, StlModel* model)
{
    Loaded l;
    // fmemopen wants a writable buffer and goes on using it, so the copy has to live until fclose.
    std::string copy = bytes;
    FILE* in = fmemopen(copy.data(), copy.size(), "rb");
    // An ASSERT cannot be used here, because it returns without a value and this function returns
    // one.
    EXPECT_NE(in, nullptr);
    l.out = test::CaptureStdout([&] { l.result = UnpackFile(in, "t.zyp", model); });
    fclose(in);
    return l;
}

std::vector<Corners> CornersOf(const StlModel& m)
{
    std::vector<Corners> c;
    for (int32_t i = 0; i < m.nFacet; ++i)
        c.push_back({m.f[i].iVertex[0], m.f[i].iVertex[1], m.f[i].iVertex[2]});
    return c;
}

void ExpectVertices(const StlModel& m, const std::vector<Words>& expected)
{
    // Guards the indexing below. A failed ASSERT leaves only this helper, so the calling test
    // carries on.
    ASSERT_EQ(m.nVertex, int32_t(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k) {
        const Words got = {test::Bits(m.v[k].x), test::Bits(m.v[k].y), test::Bits(m.v[k].z)};
        EXPECT_EQ(got, expected[k]) << "vertex " << k;
    }
}

void ExpectWorkedExampleModel(const StlModel& m)
{
    ExpectVertices(m, WorkedExample().vertices);
    ASSERT_EQ(m.nFacet, 2);
    // Plain indices: no working byte left in any word.
    EXPECT_EQ(CornersOf(m), (std::vector<Corners>{{0, 1, 2}, {2, 1, 3}}));
    // Both facets lie in z = 7 and wind clockwise seen from +z.
    for (int i = 0; i < 2; ++i) {
        // The records hold no normals, so these are computed from the corners. For facet 0 the
        // edges (0, 1, 0) and (2.25, 0, 0) have the cross product (0, 0, -2.25), which scales to
        // -1. Comparing bits also rejects -0.0 in x and y.
        EXPECT_EQ(test::Bits(m.f[i].normal[0]), test::Bits(0.0f)) << "facet " << i;
        EXPECT_EQ(test::Bits(m.f[i].normal[1]), test::Bits(0.0f)) << "facet " << i;
        EXPECT_EQ(test::Bits(m.f[i].normal[2]), test::Bits(-1.0f)) << "facet " << i;
    }
    std::string header(m.header, sizeof m.header);
    // 14 characters and 66 zeros fill the 80 bytes; the array is compared by size, not as a
    // terminated string.
    EXPECT_EQ(header, std::string("worked example") + std::string(66, '\0'));
}

}  // namespace

TEST(Unpacker, WorkedExampleFromAFile)
{
    test::ScratchDir dir;
    const std::string bytes = WorkedExample().Bytes();
    ASSERT_EQ(bytes.size(), 169u);
    const std::string name = (dir / "w.zyp").string();
    test::WriteFileBytes(name, bytes);
    StlModel m;
    int32_t result = -1;
    const std::string out = test::CaptureStdout([&] { result = UnpackFileNamed(name.c_str(), name.c_str(), &m); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "\nReading file " + name);
    ExpectWorkedExampleModel(m);
}

TEST(Unpacker, TrailingBytesAreIgnored)
{
    Zyp z = WorkedExample();
    // The length 11 is needed because of the zero byte inside the literal.
    z.trailing = std::string("\xFF\x00trailing\x14", 11);
    StlModel m;
    const Loaded l = LoadBytes(z.Bytes(), &m);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.out, "");
    ExpectWorkedExampleModel(m);
}

TEST(Unpacker, VertexBitPatternsComeBackExactly)
{
    Zyp z;
    z.vertices = {
        {0x00000000, 0x80000000, 0x7F800000},  // 0.0, -0.0, +inf
        {0x80000000, 0xFF800000, 0x7FC00000},  // -0.0 after 0.0: difference 0x80000000
        {0x7FC00001, 0xFFFFFFFF, 0x00000001},  // NaNs with payloads, a denormal
        {0xFF800000, 0x7F800001, 0x80000001},  // -inf: x difference wraps
        {0x00000000, 0x3F800000, 0xBF800000},  // back to 0.0
    };
    z.nVertices = int32_t(z.vertices.size());
    StlModel m;
    const Loaded l = LoadBytes(z.Bytes(), &m);
    EXPECT_EQ(l.result, 0) << l.out;
    EXPECT_EQ(m.nFacet, 0);
    ExpectVertices(m, z.vertices);
}

TEST(Unpacker, EmptyModels)
{
    {
        SCOPED_TRACE("no vertices, no facets");
        Zyp z;
        const std::string bytes = z.Bytes();
        // With no vertices and no facets the file is the header alone.
        ASSERT_EQ(bytes.size(), 118u);
        StlModel m;
        const Loaded l = LoadBytes(bytes, &m);
        EXPECT_EQ(l.result, 0) << l.out;
        EXPECT_EQ(l.out, "");
        EXPECT_EQ(m.nVertex, 0);
        EXPECT_EQ(m.nFacet, 0);
    }
    {
        SCOPED_TRACE("vertices, no facets");
        Zyp z = WorkedExample();
        z.nFacets = 0;
        // The bitmap and the records go together with the facet count; left in, they would merely
        // be trailing bytes.
        z.bitmap.clear();
        z.records.clear();
        StlModel m;
        const Loaded l = LoadBytes(z.Bytes(), &m);
        EXPECT_EQ(l.result, 0) << l.out;
        EXPECT_EQ(m.nFacet, 0);
        ExpectVertices(m, z.vertices);
    }
}

// n facets (0, 1, 2) over three vertices, none linked, every record a zero
// byte; facet bad (if any) decodes to (1, 2, 3).
static Zyp Strip(int32_t n, int32_t bad = -1)
{
    Zyp z;
    z.nFacets = n;
    z.nVertices = 3;
    z.minDiff[1] = 1;
    z.minDiff[2] = 1;
    z.vertices = WordsOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    z.bitmap = std::string(size_t(n + 7) / 8, '\0');
    z.records.push_back({{0, 2}, {0, 1}, {0, 1}});
    // A stored 1 in corner 0 shifts the whole facet: 1 + 0 + 0 = 1, then 2, then 3, which equals
    // nVertices and is out of range. The loop starts at 1, so bad must be at least 1 to have an
    // effect.
    for (int32_t i = 1; i < n; ++i)
        z.records.push_back({{i == bad ? 1u : 0u, 1}, {0, 1}, {0, 1}});
    return z;
}

TEST(Unpacker, ProgressDotBeforeFacet6567)
{
    struct Case {
        int32_t n, bad;
        const char* out;
        int32_t result;
    };
    // Facets count from 0, so 6567 facets end at index 6566 and print no dot, while 6568 reach
    // index 6567 and print one. Even 20000 facets print just one.
    const Case cases[] = {
        {6567, -1, "", 0},
        {6568, -1, ".", 0},
        {20000, -1, ".", 0},
        // The dot comes before the facet is decoded.
        {6568, 6567, ".\nDamaged ZYP file", 1},
        {6568, 6566, "\nDamaged ZYP file", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " facets, bad " << c.bad);
        StlModel m;
        const Loaded l = LoadBytes(Strip(c.n, c.bad).Bytes(), &m);
        EXPECT_EQ(l.result, c.result);
        EXPECT_EQ(l.out, c.out);
        if (c.result == 0) {
            ASSERT_EQ(m.nFacet, c.n);
            EXPECT_EQ(CornersOf(m).back(), (Corners{0, 1, 2}));
        }
    }
}

TEST(Unpacker, RefusedFiles)
{
    struct Case {
        const char* name;
        std::string bytes;  // empty: no such file
        const char* out;    // after "\nReading file <name>"; "" for a missing file
    };
    Zyp method1 = WorkedExample();
    method1.method = 1;
    Zyp method3 = WorkedExample();
    method3.method = 3;
    Zyp signature = WorkedExample();
    signature.signature = "QUARVELX";
    const Case cases[] = {
        {"old.zyp", method1.Bytes(), "\nReading file %s\nSorry, old pack method"},
        {"unknown.zyp", method3.Bytes(), "\nSorry, unknown pack method"},
        {"signature.zyp", signature.Bytes(), "\nInvalid file format"},
        {"missing.zyp", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchDir dir;
        const std::string name = (dir / c.name).string();
        std::string expected;
        if (c.bytes.empty()) {
            expected = "\nRead error" + name;
        } else {
            test::WriteFileBytes(name, c.bytes);
            expected = "\nReading file " + name + c.out;
            const size_t again = expected.find("%s");
            if (again != std::string::npos)
                expected.replace(again, 2, name);
        }
        StlModel m;
        int32_t result = -1;
        const std::string out = test::CaptureStdout([&] { result = UnpackFileNamed(name.c_str(), name.c_str(), &m); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(m.nFacet, 0);
        EXPECT_EQ(m.nVertex, 0);
        EXPECT_EQ(m.f, nullptr);
    }
}

// The decoding rules on seven vertices (indexBits 3): corner 0 as a true
// modulo 8, corners 1 and 2 with at most one correction by 2^width.
TEST(Unpacker, DifferenceRules)
{
    struct Case {
        const char* name;
        int32_t width[3], minDiff[3];
        const char* bitmap;
        std::vector<Record> records;
        std::vector<Corners> facets;  // empty: damaged
    };
    // Corner 0 counts from the previous facet's corner 0, corner 1 from corner 0 and corner 2 from
    // corner 1. A negative sum: 0 - 6 + 1 = -5, modulo 8 is 3. One correction: 2 - 7 + 3 = -2,
    // plus 2^3 is 6. Two needed: 0 - 12 + 1 = -11, plus 2^2 is still negative, so the file counts
    // as damaged.
    const Case cases[] = {
        {"corner 0 of a negative sum", {1, 1, 1}, {-6, 1, 1}, "\x00",
         {{{1, 3}, {0, 1}, {0, 1}}, {{0, 1}, {0, 1}, {0, 1}}}, {{1, 2, 3}, {3, 4, 5}}},
        {"corner 0 beyond 2^indexBits", {1, 1, 1}, {6, 1, 1}, "\x00",
         {{{1, 3}, {0, 1}, {0, 1}}, {{1, 1}, {0, 1}, {0, 1}}}, {{1, 2, 3}, {0, 1, 2}}},
        {"corner 1 corrected once", {1, 3, 1}, {0, -7, -1}, "\x00", {{{3, 3}, {2, 3}, {0, 1}}}, {{3, 6, 5}}},
        {"corner 1 needs two corrections", {1, 2, 1}, {0, -12, 1}, "\x00", {{{1, 3}, {0, 2}, {0, 1}}}, {}},
        {"corner 1 above 2^width is kept", {1, 2, 1}, {0, 3, -1}, "\x00", {{{0, 3}, {3, 2}, {0, 1}}}, {{0, 6, 5}}},
        {"corner 2 corrected once", {1, 1, 3}, {0, 1, -7}, "\x00", {{{0, 3}, {0, 1}, {3, 3}}}, {{0, 1, 5}}},
        {"corner 2 needs two corrections", {1, 1, 2}, {0, 1, -9}, "\x00", {{{0, 3}, {0, 1}, {0, 2}}}, {}},
        // A = 1, B = 1 (edge code 5): corners 1, 2 from the previous facet's
        // 2, 1; corner 0 = (1 - 6 + 1) mod 8.
        {"linked corner 0", {1, 1, 1}, {-6, 1, 1}, "\x02",
         {{{1, 3}, {0, 1}, {0, 1}}, {{5, 4}, {1, 1}}}, {{1, 2, 3}, {4, 3, 2}}},
        // A = 2, B = 1 (edge code 6): corner 2 = prev[2], corner 0 = prev[1],
        // corner 1 = 0 + 1 + corner 0.
        {"linked corner 1", {1, 1, 1}, {-6, 1, 1}, "\x02",
         {{{1, 3}, {0, 1}, {0, 1}}, {{6, 4}, {0, 1}}}, {{1, 2, 3}, {2, 3, 3}}},
        // width[2] = 5: the link record takes 4 + 5 bits, two bytes, and the
        // full record after it starts behind both.
        {"two-byte link record", {1, 2, 5}, {2, -1, -14}, "\x02",
         {{{0, 3}, {2, 2}, {15, 5}}, {{4, 4}, {16, 5}}, {{0, 1}, {0, 2}, {16, 5}}},
         {{0, 1, 2}, {2, 1, 3}, {4, 3, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Zyp z;
        z.nFacets = int32_t(c.records.size());
        z.nVertices = 7;
        for (int k = 0; k < 3; ++k) {
            z.width[k] = c.width[k];
            z.minDiff[k] = c.minDiff[k];
        }
        z.vertices = WordsOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}});
        // The length 1 keeps a bitmap of "\x00" as one zero byte instead of an empty string.
        z.bitmap = std::string(c.bitmap, 1);
        z.records = c.records;
        StlModel m;
        const Loaded l = LoadBytes(z.Bytes(), &m);
        if (c.facets.empty()) {
            EXPECT_EQ(l.result, 1);
            EXPECT_EQ(l.out, "\nDamaged ZYP file");
        } else {
            EXPECT_EQ(l.result, 0) << l.out;
            EXPECT_EQ(l.out, "");
            EXPECT_EQ(CornersOf(m), c.facets);
        }
    }
}

TEST(Unpacker, HeaderTextStopsAtZeroOrAfter80)
{
    // Pairs of the text stored and the header expected. In the last one everything behind the
    // first zero is dropped, so "cd" must not reach the model.
    const std::string texts[][2] = {
        {std::string(79, 'x'), std::string(79, 'x') + '\0'},
        {std::string(80, 'y'), std::string(80, 'y')},
        {std::string("ab\0cd", 5), std::string("ab") + std::string(78, '\0')},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t[0].size());
        Zyp z = WorkedExample();
        z.text = t[0];
        StlModel m;
        const Loaded l = LoadBytes(z.Bytes(), &m);
        ASSERT_EQ(l.result, 0);
        std::string expected = t[1];
        expected.resize(80, '\0');
        EXPECT_EQ(std::string(m.header, sizeof m.header), expected);
    }
}

// Facet 1's new corner decodes to 4 = nVertices: the file is damaged, and
// facet 0 stays in the model as decoded, normal included.
TEST(Unpacker, FacetsBeforeABadIndexKeepTheirNormals)
{
    Zyp z = WorkedExample();
    // The edge code stays valid; only the new corner changes, to 2 + 1 + 1 = 4.
    z.records[1] = {{4, 4}, {2, 2}};
    StlModel m;
    const Loaded l = LoadBytes(z.Bytes(), &m);
    EXPECT_EQ(l.result, 1);
    EXPECT_EQ(l.out, "\nDamaged ZYP file");
    ExpectVertices(m, z.vertices);
    // The count is still the one from the header although facet 1 failed, so only facet 0 is
    // checked below.
    ASSERT_EQ(m.nFacet, 2);
    EXPECT_EQ(CornersOf(m)[0], (Corners{0, 1, 2}));
    EXPECT_EQ(test::Bits(m.f[0].normal[2]), test::Bits(-1.0f));
}

// A large regular file is read in pieces on several threads, from wherever
// the stream stands; the bytes and the zero padding are those of one read.
TEST(Unpacker, WholeStreamReadInPieces)
{
    test::ScratchDir dir;
    // The odd 3 bytes keep the size from being a multiple of 8, so eight threads cannot all get
    // equal shares.
    std::string bytes(size_t(9 << 20) + 3, '\0');
    uint32_t x = 1;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period: the lowest byte recurs every 256 steps, and a piece read from the wrong offset
        // could then still match.
        c = char(x >> 24);
    }
    const std::string name = (dir / "big.bin").string();
    test::WriteFileBytes(name, bytes);
    for (const long start : {0L, 12345L}) {
        for (const int32_t threads : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << "from " << start << ", " << threads << " threads");
            FILE* file = fopen(name.c_str(), "rb");
            ASSERT_NE(file, nullptr);
            ASSERT_EQ(fseek(file, start, SEEK_SET), 0);
            int64_t size = 0;
            int32_t failure = 0;
            uint8_t* data = ReadWholeStream(file, &size, &failure, threads);
            // The buffer does not depend on the stream, so closing first also covers the checks
            // below that may leave the test.
            fclose(file);
            ASSERT_NE(data, nullptr);
            ASSERT_EQ(size, int64_t(bytes.size()) - start);
            EXPECT_TRUE(memcmp(data, bytes.data() + start, size_t(size)) == 0);
            // The padding lies behind the size bytes and is not counted in size.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data) + size, size_t(kReadPadding)),
                      std::string(size_t(kReadPadding), '\0'));
            // The buffer belongs to the caller and is released with free, not delete.
            free(data);
        }
    }
}

// A folder opens as a stream on some systems, with a length that is none:
// the reader refuses it as a file that cannot be read, before anything is
// allocated. Opened by name, it is refused as the program refuses it.
TEST(Unpacker, AFolderIsRefused)
{
    test::ScratchDir dir;
    const std::string name = dir.path().string();
    FILE* file = fopen(name.c_str(), "rb");
    if (file != nullptr) {
        int64_t size = -1;
        int32_t failure = 0;
        EXPECT_EQ(ReadWholeStream(file, &size, &failure, 4), nullptr);
        EXPECT_EQ(failure, kMsgReadError);
        fclose(file);
    }
    StlModel m;
    int32_t result = -1;
    const std::string out = test::CaptureStdout([&] { result = UnpackFileNamed(name.c_str(), name.c_str(), &m); });
    EXPECT_EQ(result, kUnpackFailed);
    EXPECT_EQ(out, "\nInput file is a folder, not a regular file: " + name);
    EXPECT_EQ(m.f, nullptr);
}
