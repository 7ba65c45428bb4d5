#include "packed/packer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/weld.h"
#include "packed/bitstream.h"
#include "packed/unpacker.h"
#include "tests/reference/reference_link.h"
#include "tests/support/test_support.h"

namespace {

using Corners = std::array<int32_t, 3>;

// Bytes written down as hex pairs; blanks and line breaks are ignored.
std::string Hex(const char* text)
{
    std::string bytes;
    for (const char* p = text; *p != '\0';) {
        if (*p == ' ' || *p == '\n') {
            ++p;
            continue;
        }
        bytes += char(std::strtol(std::string(p, 2).c_str(), nullptr, 16));
        p += 2;
    }
    return bytes;
}

int32_t Le16At(const std::string& b, size_t at)
{
    return int16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

int32_t Le32At(const std::string& b, size_t at)
{
    uint32_t w = 0;
    for (int k = 3; k >= 0; --k)
        w = w << 8 | uint8_t(b[at + size_t(k)]);
    return int32_t(w);
}

// Fills an empty model with the vertices and facets, each facet's stored
// normal the unit normal of its winding, so that only the defects a test
// means show in the summary.
void Fill(StlModel* m, const std::vector<Vertex>& vertices, const std::vector<Corners>& corners,
          const std::string& header = "")
{
    std::vector<Facet> facets(corners.size());
    for (size_t i = 0; i < corners.size(); ++i) {
        Facet& f = facets[i];
        double p[3][3] = {};
        for (int c = 0; c < 3; ++c) {
            f.iVertex[c] = corners[i][size_t(c)];
            if (f.iVertex[c] < int32_t(vertices.size())) {
                const Vertex& q = vertices[size_t(f.iVertex[c])];
                p[c][0] = q.x;
                p[c][1] = q.y;
                p[c][2] = q.z;
            }
        }
        double e1[3], e2[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = p[1][k] - p[0][k];
            e2[k] = p[2][k] - p[1][k];
        }
        const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k)
            f.normal[k] = length > 0 ? float(n[k] / length) : 0.0f;
    }
    test::FillModel(m, vertices, facets, header);
}

struct Packed {
    int32_t result = -1;
    std::string out;    // standard output
    std::string bytes;  // the file
};

Packed Pack(const StlModel& m, const char* name = "t.zyp")
{
    Packed p;
    FILE* file = tmpfile();
    EXPECT_NE(file, nullptr);
    p.out = test::CaptureStdout([&] { p.result = WritePackedModel(file, name, &m, 1, nullptr); });
    p.bytes = test::ReadStream(file);
    fclose(file);
    return p;
}

// Reads packed bytes back; the model must come back with the same table,
// facets and header, and plain indices.
void ExpectRoundTrip(const StlModel& m, const std::string& bytes)
{
    std::string copy = bytes;
    FILE* in = fmemopen(copy.data(), copy.size(), "rb");
    ASSERT_NE(in, nullptr);
    StlModel back;
    int32_t result = -1;
    const std::string out = test::CaptureStdout([&] { result = UnpackFile(in, "t.zyp", &back); });
    fclose(in);
    ASSERT_EQ(result, 0) << out;
    ASSERT_EQ(back.nVertex, m.nVertex);
    ASSERT_EQ(back.nFacet, m.nFacet);
    EXPECT_EQ(m.nVertex == 0 || memcmp(back.v, m.v, sizeof(Vertex) * size_t(m.nVertex)) == 0, true)
        << "vertex table differs";
    for (int32_t i = 0; i < m.nFacet; ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(back.f[i].iVertex[c], m.f[i].iVertex[c]) << "facet " << i << " corner " << c;
    EXPECT_EQ(memcmp(back.header, m.header, sizeof m.header), 0);
}

std::vector<Corners> CornersOf(const StlModel& m)
{
    std::vector<Corners> c;
    for (int32_t i = 0; i < m.nFacet; ++i)
        c.push_back({m.f[i].iVertex[0], m.f[i].iVertex[1], m.f[i].iVertex[2]});
    return c;
}

// Four vertices in ascending x, y, z order; facets (0, 1, 2) and (2, 1, 3),
// both with the normal (0, 0, -1).
const std::vector<Vertex> kSquare = {{-2.0f, 0.5f, 7.0f}, {-2.0f, 1.5f, 7.0f}, {0.25f, 0.5f, 7.0f}, {0.25f, 1.5f, 7.0f}};
// Five vertices, no three of them on a line.
const std::vector<Vertex> kFive = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 1}};

}  // namespace

TEST(Packer, WorkedExampleGivesItsBytes)
{
    StlModel m;
    Fill(&m, kSquare, {{0, 1, 2}, {2, 1, 3}}, "worked example");
    const Packed p = Pack(m, "worked.zyp");
    const std::string expected =
        Hex("51 55 41 52 56 45 4C 00"                  // QUARVEL and a zero byte
            "02 00 00 00  02 00 00 00  04 00 00 00"    // method 2, 2 facets, 4 vertices
            "01 00 02 00 02 00"                        // widths 1, 2, 2
            "02 00 00 00  FF FF FF FF  01 00 00 00")   // minDiff 2, -1, 1
        + "worked example" + std::string(66, '\0') +
        Hex("00 00 00 C0  00 00 00 3F  00 00 E0 40"    // x = -2.0 against 0
            "00 00 00 00  00 00 C0 3F  00 00 E0 40"    // same x: 0
            "00 00 80 7E  00 00 00 3F  00 00 E0 40"    // 0x3E800000 - 0xC0000000, wrapped
            "00 00 00 00  00 00 C0 3F  00 00 E0 40"
            "02"                                       // facet 1 linked
            "10"                                       // 0 in 3 bits, s1 = 2, s2 = 0
            "14");                                     // edge code 4, s2 = 1
    ASSERT_EQ(expected.size(), 169u);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.bytes, expected);
    EXPECT_EQ(p.out, "\nAnalaizing..\rWriting file worked.zyp\nflen 169 (169.0%)");
    EXPECT_EQ(CornersOf(m), (std::vector<Corners>{{0, 1, 2}, {2, 1, 3}}));
}

// Linking against the facet before, by hand: header values, the bitmap and
// records that follow the 5-vertex section, the defect summary.
TEST(Packer, LinksAndRecords)
{
    struct Case {
        const char* name;
        std::vector<Corners> facets;
        int32_t width[3], minDiff[3];
        const char* tail;     // link bitmap and records
        const char* summary;
        const char* flen;
    };
    const Case cases[] = {
        // Edge 1-2 run the other way: A = 0, B = 1, edge code 4, d2 = 2.
        {"reversed edge", {{0, 1, 2}, {2, 1, 3}}, {1, 2, 2}, {2, -1, 1}, "02 10 14", "", "\nflen 181 (181.0%)"},
        // Edge 1-2 run the same way: a full record and one defect.
        {"same direction", {{0, 1, 2}, {1, 2, 3}}, {1, 1, 1}, {1, 1, 1}, "00 00 00",
         "\nTotal errors in STL: 1\n\tFacet's mutial orientation: 1", "\nflen 181 (181.0%)"},
        // The third shares 2-3 with the second, but through the second's
        // corner 0: neither linked nor a defect.
        {"through a linked corner 0", {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}, {2, 2, 2}, {0, -1, 1}, "02 10 14 08", "",
         "\nflen 182 (121.3%)"},
        // A = 1, B = 1: edge code 5, the new corner 0 as d0 = 3.
        {"new corner 0", {{0, 1, 2}, {3, 2, 1}}, {1, 2, 2}, {3, -1, -1}, "02 50 05", "", "\nflen 181 (181.0%)"},
        // A = 2, B = 1: edge code 6, the new corner 1 as d1 = 2.
        {"new corner 1", {{0, 1, 2}, {1, 3, 2}}, {1, 2, 2}, {1, 1, -1}, "02 40 16", "", "\nflen 181 (181.0%)"},
        // Every d1 negative; a 9-bit first record takes two bytes.
        {"negative minDiff", {{2, 1, 0}, {4, 0, 3}}, {1, 3, 3}, {2, -4, -1}, "00 1A 00 40", "",
         "\nflen 182 (182.0%)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StlModel m;
        Fill(&m, kFive, c.facets);
        const Packed p = Pack(m);
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.out, std::string("\nAnalaizing..\rWriting file t.zyp") + c.summary + c.flen);
        ASSERT_GE(p.bytes.size(), 178u);
        EXPECT_EQ(Le32At(p.bytes, 12), int32_t(c.facets.size()));
        EXPECT_EQ(Le32At(p.bytes, 16), 5);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(Le16At(p.bytes, 20 + 2 * size_t(k)), c.width[k]) << "width " << k;
            EXPECT_EQ(Le32At(p.bytes, 26 + 4 * size_t(k)), c.minDiff[k]) << "minDiff " << k;
        }
        EXPECT_EQ(p.bytes.substr(178), Hex(c.tail));
        // The link bytes are gone again.
        EXPECT_EQ(CornersOf(m), c.facets);
        ExpectRoundTrip(m, p.bytes);
    }
}

// Facets chosen linked or not: a linked one is (prev[2], prev[1], new), an
// unlinked one has three new vertices.
TEST(Packer, LinkBitmapHasBitIInByteIOver8)
{
    struct Case {
        std::vector<bool> linked;
        const char* bitmap;
    };
    const Case cases[] = {
        {{false, true, true, false, false, true, false, true}, "A6"},
        {{false, true, true, false, false, true, false, true, true}, "A6 01"},
        {{false, false, false, false, false, false, false, false, false}, "00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitmap);
        std::vector<Vertex> vertices;
        std::vector<Corners> facets;
        auto fresh = [&vertices] {
            const float t = float(vertices.size());
            vertices.push_back({t, t * t, 0.0f});  // on a parabola: never three on a line
            return int32_t(vertices.size() - 1);
        };
        for (bool linked : c.linked) {
            if (linked) {
                const Corners prev = facets.back();
                facets.push_back({prev[2], prev[1], fresh()});
            } else {
                const int32_t a = fresh(), b = fresh();
                facets.push_back({a, b, fresh()});
            }
        }
        StlModel m;
        Fill(&m, vertices, facets);
        const Packed p = Pack(m);
        ASSERT_EQ(p.result, 0);
        const std::string bitmap = Hex(c.bitmap);
        const size_t at = 118 + 12 * vertices.size();
        EXPECT_EQ(p.bytes.substr(at, bitmap.size()), bitmap);

        // The records behind the bitmap, their lengths from the header widths.
        const int32_t indexBits = BitLength(m.nVertex);
        int32_t w[3];
        for (int k = 0; k < 3; ++k)
            w[k] = Le16At(p.bytes, 20 + 2 * size_t(k));
        size_t length = at + bitmap.size() + size_t((indexBits + w[1] + w[2] + 7) / 8);
        for (size_t i = 1; i < c.linked.size(); ++i)
            length += size_t(c.linked[i] ? (4 + w[2] + 7) / 8 : (w[0] + w[1] + w[2] + 7) / 8);
        EXPECT_EQ(p.bytes.size(), length);
        EXPECT_NE(p.out.find("\nflen " + std::to_string(length) + " ("), std::string::npos) << p.out;
        ExpectRoundTrip(m, p.bytes);
    }
}

// Differences from -4 to 4 over 5 vertices would need 4 bits; the width
// stops at indexBits = 3, and the stored values wrap modulo 8.
TEST(Packer, WidthCappedAtIndexBitsStillRoundTrips)
{
    const std::vector<Vertex> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
    StlModel m;
    Fill(&m, vertices, {{4, 0, 1}, {0, 4, 2}, {4, 3, 0}, {1, 2, 4}, {2, 4, 0}, {3, 0, 4}});
    const Packed p = Pack(m);
    ASSERT_EQ(p.result, 0);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Le16At(p.bytes, 20 + 2 * size_t(k)), 3) << "width " << k;
        EXPECT_EQ(Le32At(p.bytes, 26 + 4 * size_t(k)), -4) << "minDiff " << k;
    }
    ExpectRoundTrip(m, p.bytes);
}

// Random models of many sizes, some facets built to share an edge with the
// one before: no width above indexBits, the printed length is the file's,
// and everything comes back, vertex bit patterns included.
TEST(Packer, RandomModelsRoundTrip)
{
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    for (int32_t nVertex : {1, 2, 3, 4, 7, 8, 255, 256, 1000}) {
        SCOPED_TRACE(nVertex);
        std::vector<Vertex> vertices(static_cast<size_t>(nVertex));
        for (Vertex& v : vertices) {
            uint32_t words[3] = {next(), next(), next()};
            memcpy(&v, words, sizeof words);
        }
        std::vector<Corners> facets;
        for (int i = 0; i < 300; ++i) {
            auto any = [&] { return int32_t(next() % uint32_t(nVertex)); };
            if (i > 0 && next() % 2 == 0) {
                const Corners prev = facets.back();
                const int a = int(next() % 3), b = int(next() % 3);
                Corners cur;
                cur[size_t(a)] = prev[size_t((b + 1) % 3)];
                cur[size_t((a + 1) % 3)] = prev[size_t(b)];
                cur[size_t((a + 2) % 3)] = any();
                facets.push_back(cur);
            } else {
                facets.push_back({any(), any(), any()});
            }
        }
        StlModel m;
        Fill(&m, vertices, facets, "random");
        const Packed p = Pack(m);
        ASSERT_EQ(p.result, 0);
        const int32_t indexBits = BitLength(nVertex);
        for (int k = 0; k < 3; ++k) {
            const int32_t w = Le16At(p.bytes, 20 + 2 * size_t(k));
            EXPECT_GE(w, 1);
            EXPECT_LE(w, indexBits) << "width " << k;
        }
        EXPECT_NE(p.out.find("\nflen " + std::to_string(p.bytes.size()) + " ("), std::string::npos) << p.out;
        EXPECT_EQ(CornersOf(m), facets);
        ExpectRoundTrip(m, p.bytes);
    }
}

TEST(Packer, NoFacetsAndOneFacet)
{
    {
        SCOPED_TRACE("no facets");
        StlModel m;
        Fill(&m, {{1, 2, 3}, {1, 2, 4}}, {});
        const Packed p = Pack(m, "empty.zyp");
        EXPECT_EQ(p.result, 0);
        // Widths without values are 1, minDiff 0; no bitmap, no records.
        EXPECT_EQ(p.bytes.substr(8, 30), Hex("02 00 00 00  00 00 00 00  02 00 00 00  01 00 01 00 01 00"
                                             "00 00 00 00  00 00 00 00  00 00 00 00"));
        EXPECT_EQ(p.bytes.size(), 142u);
        EXPECT_EQ(p.out, "\nAnalaizing..\rWriting file empty.zyp\nflen 142 (inf%)");
        ExpectRoundTrip(m, p.bytes);
    }
    {
        SCOPED_TRACE("one facet");
        StlModel m;
        Fill(&m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{2, 0, 1}});
        const Packed p = Pack(m, "one.zyp");
        EXPECT_EQ(p.result, 0);
        // d1 = -2, d2 = 1; d0 has no value: width 1, minDiff 0.
        EXPECT_EQ(p.bytes.substr(8, 30), Hex("02 00 00 00  01 00 00 00  03 00 00 00  01 00 01 00 01 00"
                                             "00 00 00 00  FE FF FF FF  01 00 00 00"));
        // Bitmap 0x00; the first record holds 2 in indexBits = 2 bits, 0, 0.
        EXPECT_EQ(p.bytes.substr(154), Hex("00 02"));
        EXPECT_EQ(p.out, "\nAnalaizing..\rWriting file one.zyp\nflen 156 (312.0%)");
        ExpectRoundTrip(m, p.bytes);
    }
}

TEST(Packer, HeaderTextFillsItsField)
{
    const std::string texts[] = {"", std::string(79, 'x'), std::string(40, 'a') + std::string(40, 'b')};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.size());
        StlModel m;
        Fill(&m, kSquare, {{0, 1, 2}}, text);
        const Packed p = Pack(m);
        ASSERT_EQ(p.result, 0);
        std::string field = text;
        field.resize(80, '\0');
        EXPECT_EQ(p.bytes.substr(38, 80), field);
        ExpectRoundTrip(m, p.bytes);
    }
}

TEST(Packer, IndexOutsideTheTableStopsPacking)
{
    StlModel m;
    // (0, 1, 3) also runs the edge 0-1 the way facet 0 does: that defect is
    // counted but never printed.
    Fill(&m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 1, 3}});
    const Packed p = Pack(m, "bad.zyp");
    EXPECT_EQ(p.result, 1);
    EXPECT_EQ(p.out, "\nAnalaizing..\rWriting file bad.zyp\nDamaged internal Cloud file");
    // What came before the bad facet stays: header, vertices, bitmap, facet 0.
    EXPECT_EQ(p.bytes.size(), 118u + 36 + 1 + 1);
    EXPECT_EQ(CornersOf(m), (std::vector<Corners>{{0, 1, 2}, {0, 1, 3}}));
}

// Into a regular file every piece is written at its place as it is done;
// the file is the one a stream takes whole, for a mesh of many pieces, and
// for one whose facet in its second piece refers outside the table (what
// comes after that facet is not kept).
TEST(Packer, PiecesWrittenAtTheirPlacesMakeTheWholeFile)
{
    const std::vector<test::StlFacet> mesh = test::BusyMesh(100000, 9);
    const std::string records = test::BinaryStl("busy", mesh).substr(84);
    for (bool damaged : {false, true}) {
        StlModel m;
        m.nFacet = int32_t(mesh.size());
        test::CaptureStdout([&] { WeldVertices(&m, reinterpret_cast<const uint8_t*>(records.data()), 4); });
        if (damaged)
            m.f[40000].iVertex[1] = m.nVertex;
        for (int32_t threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << "damaged " << damaged << ", threads " << threads);
            char* streamed = nullptr;
            size_t streamedSize = 0;
            FILE* stream = open_memstream(&streamed, &streamedSize);
            ASSERT_NE(stream, nullptr);
            int32_t streamResult = -1;
            const std::string streamOut = test::CaptureStdout(
                [&] { streamResult = WritePackedModel(stream, "busy.zyp", &m, threads, nullptr); });
            fclose(stream);
            const std::string whole(streamed, streamedSize);
            free(streamed);
            FILE* file = tmpfile();
            ASSERT_NE(file, nullptr);
            int32_t fileResult = -1;
            const std::string fileOut =
                test::CaptureStdout([&] { fileResult = WritePackedModel(file, "busy.zyp", &m, threads, nullptr); });
            const std::string bytes = test::ReadStream(file);
            fclose(file);
            EXPECT_EQ(fileResult, damaged ? kPackFailed : kPackWritten);
            EXPECT_EQ(streamResult, fileResult);
            EXPECT_EQ(fileOut, streamOut);
            ASSERT_EQ(bytes.size(), whole.size());
            EXPECT_TRUE(bytes == whole);
        }
    }
}

// A stream that cannot take the file: one message, after the file is built.
TEST(Packer, WriteFailure)
{
    StlModel m;
    Fill(&m, kSquare, {{0, 1, 2}, {2, 1, 3}}, "worked example");
    FILE* full = fopen("/dev/full", "wb");
    if (full == nullptr)
        GTEST_SKIP() << "no /dev/full";
    int32_t result = -1;
    const std::string out = test::CaptureStdout([&] { result = WritePackedModel(full, "full.zyp", &m, 1, nullptr); });
    fclose(full);
    EXPECT_EQ(result, kPackFailed);
    EXPECT_EQ(out, "\nAnalaizing..\rWriting file full.zyp\nflen 169 (169.0%)\nWrite errorfull.zyp");
}

// A welded mesh of many pieces packs into the same bytes, console text and
// list of normal differences with any number of threads; the first facets
// of the pieces are mended where the facet before them is linked.
TEST(Packer, ThreadCountsGiveTheSameFile)
{
    const std::vector<test::StlFacet> mesh = test::BusyMesh(300000, 5);
    const std::string records = test::BinaryStl("busy", mesh).substr(84);
    StlModel m;
    m.nFacet = int32_t(mesh.size());
    test::CaptureStdout([&] { WeldVertices(&m, reinterpret_cast<const uint8_t*>(records.data()), 4); });
    Packed one;
    std::vector<NormalDiff> oneDiffs;
    for (int32_t threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        Packed p;
        PackedFacts facts;
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        p.out = test::CaptureStdout([&] { p.result = WritePackedModel(file, "busy.zyp", &m, threads, &facts); });
        p.bytes = test::ReadStream(file);
        fclose(file);
        ASSERT_EQ(p.result, 0);
        EXPECT_EQ(facts.length, int64_t(p.bytes.size()));
        const std::vector<NormalDiff> diffs(facts.diffs, facts.diffs + facts.nDiffs);
        ReleasePackedFacts(&facts);
        if (threads == 1) {
            one = p;
            oneDiffs = diffs;
            ExpectRoundTrip(m, p.bytes);
            continue;
        }
        EXPECT_EQ(p.out, one.out);
        EXPECT_TRUE(p.bytes == one.bytes);
        ASSERT_EQ(diffs.size(), oneDiffs.size());
        EXPECT_EQ(memcmp(diffs.data(), oneDiffs.data(), diffs.size() * sizeof(NormalDiff)), 0);
    }
    // Mended starts: some piece begins after a linked facet.
    bool mended = false;
    for (int32_t i = kCheckpointFacets; i < m.nFacet; i += kCheckpointFacets) {
        const uint8_t bitmap = uint8_t(one.bytes[size_t(118 + 12 * m.nVertex + (i - 1) / 8)]);
        mended = mended || ((bitmap >> ((i - 1) % 8)) & 1) != 0;
    }
    EXPECT_TRUE(mended);
}

// The link bitmap of a mesh of several pieces, packed on one thread and on
// several, is that of one plain pass over all facets in order. A fan around
// vertex 0 is linked every other facet only: its shared edges all run
// through corner 0, which a linked facet's link byte hides from the next
// one. A piece that starts after a linked facet must therefore be linked
// again from its first facet on. Here and there a facet turned round or one
// of a strip moves the alternation.
TEST(Packer, LinkBitmapOfManyPiecesIsThatOfOnePass)
{
    const int32_t n = 3 * kCheckpointFacets + 1000;
    std::vector<Corners> facets;
    for (int32_t i = 0; i < n; ++i) {
        if (i % 4099 == 7)
            facets.push_back({i + 2, i + 1, 0});            // turned round
        else if (i % 7919 == 12)
            facets.push_back({i + 1, i + 3, i + 2});        // off the fan
        else
            facets.push_back({0, i + 1, i + 2});
    }
    std::vector<Vertex> vertices(size_t(n) + 3);
    for (size_t k = 1; k < vertices.size(); ++k)
        vertices[k] = {float(std::cos(double(k) * 1e-4)), float(std::sin(double(k) * 1e-4)), 0.0f};
    StlModel m;
    Fill(&m, vertices, facets, "fan");
    const std::string expected = ReferenceLinkBitmap(m);
    // The alternation runs through the piece starts: each follows a linked facet.
    for (int32_t i = kCheckpointFacets; i < n; i += kCheckpointFacets)
        ASSERT_EQ((uint8_t(expected[size_t(i - 1) / 8]) >> ((i - 1) % 8)) & 1, 1) << "facet " << i - 1;
    for (int32_t threads : {1, 2, 5}) {
        SCOPED_TRACE(threads);
        PackedFacts facts;
        int32_t result = -1;
        test::CaptureStdout([&] { result = WritePackedModel(nullptr, "fan.zyp", &m, threads, &facts); });
        ASSERT_EQ(result, kPackWritten);
        const std::string bitmap(reinterpret_cast<const char*>(facts.buffer) + 118 + 12 * size_t(m.nVertex),
                                 expected.size());
        ReleasePackedFacts(&facts);
        // Reported by the first facet whose bit differs.
        for (int32_t i = 0; i < n; ++i) {
            const int got = (uint8_t(bitmap[size_t(i) / 8]) >> (i % 8)) & 1;
            const int want = (uint8_t(expected[size_t(i) / 8]) >> (i % 8)) & 1;
            ASSERT_EQ(got, want) << "facet " << i;
        }
    }
}
