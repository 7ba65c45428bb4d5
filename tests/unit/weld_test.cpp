#include "mesh/weld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/parallel.h"
#include "tests/reference/reference_weld.h"
#include "tests/support/test_support.h"

namespace {

// The records part of a binary STL file (no header, no count).
std::string Records(const std::vector<test::StlFacet>& facets)
{
    return test::BinaryStl("", facets).substr(84);
}

std::string Weld(StlModel* model, const std::vector<test::StlFacet>& facets)
{
    const std::string records = Records(facets);
    model->nFacet = int32_t(facets.size());
    return test::CaptureStdout([&] {
        EXPECT_EQ(WeldVertices(model, reinterpret_cast<const uint8_t*>(records.data()), 1), 0);
    });
}

// Corner k of facet i, as the model holds it.
Vertex Corner(const StlModel& m, int32_t i, int k)
{
    return m.v[m.f[i].iVertex[k]];
}

const std::vector<test::StlFacet> kCube = {
    {{0, 0, -1}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}}, {{0, 0, -1}, {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}}},
    {{0, 0, 1}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}},  {{0, 0, 1}, {{0, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
    {{0, -1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}}}, {{0, -1, 0}, {{0, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
    {{0, 1, 0}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}}},  {{0, 1, 0}, {{0, 1, 0}, {1, 1, 1}, {1, 1, 0}}},
    {{-1, 0, 0}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}}}, {{-1, 0, 0}, {{0, 0, 0}, {0, 1, 1}, {0, 1, 0}}},
    {{1, 0, 0}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}}},  {{1, 0, 0}, {{1, 0, 0}, {1, 1, 1}, {1, 0, 1}}},
};

}  // namespace

TEST(Weld, CubeHasEightSortedVertices)
{
    StlModel m;
    EXPECT_EQ(Weld(&m, kCube), "\nFacets 12, STL memory 600\nVertices 8, Indexes 12; memory 96+288 = 384");
    ASSERT_EQ(m.nVertex, 8);
    for (int i = 0; i < 8; ++i) {
        // Ascending (x, y, z) order of the unit cube's corners: x is bit 2 of i.
        EXPECT_EQ(m.v[i].x, float((i >> 2) & 1));
        EXPECT_EQ(m.v[i].y, float((i >> 1) & 1));
        EXPECT_EQ(m.v[i].z, float(i & 1));
    }
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(memcmp(m.f[i].normal, kCube[size_t(i)].normal, 12), 0);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(Corner(m, i, k).x, kCube[size_t(i)].corner[k][0]);
            EXPECT_EQ(Corner(m, i, k).y, kCube[size_t(i)].corner[k][1]);
            EXPECT_EQ(Corner(m, i, k).z, kCube[size_t(i)].corner[k][2]);
        }
    }
}

TEST(Weld, StatisticsLines)
{
    struct Case {
        std::vector<test::StlFacet> facets;
        const char* out;
        int32_t nVertex;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {{}, "\nFacets 0, STL memory 0\nVertices 0, Indexes 0; memory 0+0 = 0", 0},
        {{{{0, 0, 1}, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}},
         "\nFacets 1, STL memory 50\nVertices 3, Indexes 1; memory 36+24 = 60", 3},
        // Degenerate facets are welded too: equal corners, equal indices.
        {{{{0, 0, 1}, {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}}},
         "\nFacets 1, STL memory 50\nVertices 1, Indexes 1; memory 12+24 = 36", 1},
        // A corner with a NaN is a vertex of its own, even beside its twin.
        {{{{0, 0, 1}, {{nan, 0, 0}, {nan, 0, 0}, {0, 0, 0}}}},
         "\nFacets 1, STL memory 50\nVertices 3, Indexes 1; memory 36+24 = 60", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        StlModel m;
        EXPECT_EQ(Weld(&m, c.facets), c.out);
        EXPECT_EQ(m.nVertex, c.nVertex);
    }
}

TEST(Weld, EqualityIsFloatEquality)
{
    const float one = 1.0f;
    const float next = std::nextafter(one, 2.0f);
    StlModel m;
    Weld(&m, {{{0, 0, 1}, {{one, 0, 0}, {next, 0, 0}, {0, -0.0f, 0}}},
              {{0, 0, 1}, {{0, 0.0f, 0}, {one, 0, 0}, {next, 0, 0}}}});
    // The last bit keeps two vertices apart; the zeros of either sign are one.
    EXPECT_EQ(m.nVertex, 3);
    EXPECT_EQ(m.f[0].iVertex[2], m.f[1].iVertex[0]);
    EXPECT_NE(m.f[0].iVertex[0], m.f[0].iVertex[1]);

    // A zero seen only with its sign keeps its sign.
    StlModel negative;
    Weld(&negative, {{{0, 0, 1}, {{-0.0f, 1, 2}, {1, 1, 1}, {2, 2, 2}}}});
    EXPECT_EQ(test::Bits(negative.v[0].x), 0x80000000u);
}

TEST(Weld, FacetOrderDoesNotChangeTheTable)
{
    std::vector<test::StlFacet> shuffled = kCube;
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    StlModel a;
    StlModel b;
    Weld(&a, kCube);
    Weld(&b, shuffled);
    ASSERT_EQ(a.nVertex, b.nVertex);
    EXPECT_EQ(memcmp(a.v, b.v, sizeof(Vertex) * size_t(a.nVertex)), 0);
}

// The hash-based welding gives the vertex table and the indices of the
// quicksort over all corners, on meshes with many repeated corners.
TEST(Weld, SameAsSortingAllCorners)
{
    std::mt19937 random(99);
    for (int round = 0; round < 40; ++round) {
        const int n = int(random() % 3000);
        // Few distinct values, so that corners repeat; negative and zero too.
        const float values[] = {0.0f, 1.0f, -1.0f, 0.5f, 3.25e10f, -2.5e-20f, 7.0f, 1e-45f};
        std::vector<test::StlFacet> facets(static_cast<size_t>(n));
        for (test::StlFacet& f : facets)
            for (auto& corner : f.corner)
                for (float& x : corner)
                    x = values[random() % (round % 2 == 0 ? 8 : 3)];
        const std::string records = Records(facets);
        StlModel fast;
        StlModel reference;
        fast.nFacet = n;
        reference.nFacet = n;
        const std::string out = test::CaptureStdout([&] {
            WeldVertices(&fast, reinterpret_cast<const uint8_t*>(records.data()), AvailableCpus());
        });
        const std::string refOut = test::CaptureStdout([&] {
            ReferenceWeld(&reference, reinterpret_cast<const uint8_t*>(records.data()));
        });
        ASSERT_EQ(out, refOut);
        ASSERT_EQ(fast.nVertex, reference.nVertex);
        EXPECT_EQ(memcmp(fast.v, reference.v, sizeof(Vertex) * size_t(fast.nVertex)), 0);
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(memcmp(fast.f[i].iVertex, reference.f[i].iVertex, 12), 0) << "facet " << i;
    }
}

// Records of a stream that can only be read in order, more of them than
// were expected: the facet table grows, and the model is the one welded from
// the records held at once. With enough records for several threads, they
// take the records in turn and still read them in order.
TEST(Weld, RecordsReadInOrderFromAStream)
{
    struct InOrder {
        const std::string* bytes;
        int64_t next = 0;
        bool outOfOrder = false;
    };
    struct Case {
        std::vector<test::StlFacet> mesh;
        int64_t expected;
    };
    const Case cases[] = {{kCube, 1}, {test::BusyMesh(600000, 5), 200000}};
    for (const Case& c : cases) {
        const int32_t n = int32_t(c.mesh.size());
        SCOPED_TRACE(n);
        const std::string records = Records(c.mesh);
        InOrder stream{&records};
        RecordSource source;
        source.context = &stream;
        source.read = [](void* context, int64_t first, int64_t count, uint8_t* out) -> int64_t {
            auto* s = static_cast<InOrder*>(context);
            s->outOfOrder = s->outOfOrder || first != s->next;
            const int64_t got = std::min<int64_t>(count, int64_t(s->bytes->size() / 50) - first);
            memcpy(out, s->bytes->data() + 50 * first, size_t(got) * 50);
            s->next = first + got;
            return got;
        };
        StlModel whole;
        StlModel streamed;
        whole.nFacet = n;
        test::CaptureStdout([&] { WeldVertices(&whole, reinterpret_cast<const uint8_t*>(records.data()), 1); });
        Welder w;
        bool readError = false;
        // More records announced than the stream has: it ends early.
        ASSERT_EQ(WeldStart(&w, &streamed, source, n + 100, c.expected, 4), 0);
        ASSERT_EQ(WeldRead(&w, &readError), 0);
        test::CaptureStdout([&] { EXPECT_EQ(WeldFinish(&w), 0); });
        WeldRelease(&w);
        EXPECT_FALSE(readError);
        EXPECT_FALSE(stream.outOfOrder);
        ASSERT_EQ(streamed.nFacet, n);
        ASSERT_EQ(streamed.nVertex, whole.nVertex);
        EXPECT_EQ(memcmp(streamed.v, whole.v, sizeof(Vertex) * size_t(whole.nVertex)), 0);
        EXPECT_EQ(memcmp(streamed.f, whole.f, sizeof(Facet) * size_t(n)), 0);
    }
}

// A mesh large enough for several blocks of records and many partitions
// welds into the same model with any number of threads, in which every
// corner is the record's corner (a signed zero apart) and the table is in
// ascending order. (The plain reading that sorts every corner is no
// reference here: with NaNs its order has no meaning.)
TEST(Weld, ThreadCountsGiveTheSameModel)
{
    const std::vector<test::StlFacet> mesh = test::BusyMesh(600000, 3);
    const std::string records = Records(mesh);
    StlModel one;
    one.nFacet = int32_t(mesh.size());
    const std::string oneOut =
        test::CaptureStdout([&] { WeldVertices(&one, reinterpret_cast<const uint8_t*>(records.data()), 1); });
    auto key = [](float v) {
        uint32_t bits = test::Bits(v);
        if ((bits & 0x7FFFFFFFu) > 0x7F800000u)
            return 0xFFFFFFFFu;
        bits = bits == 0x80000000u ? 0 : bits;
        return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
    };
    for (int32_t i = 1; i < one.nVertex; ++i) {
        const Vertex& a = one.v[i - 1];
        const Vertex& b = one.v[i];
        ASSERT_LE(std::make_tuple(key(a.x), key(a.y), key(a.z)), std::make_tuple(key(b.x), key(b.y), key(b.z)));
    }
    for (size_t i = 0; i < mesh.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            const Vertex& v = one.v[one.f[i].iVertex[k]];
            const float* c = mesh[i].corner[k];
            ASSERT_TRUE((v.x == c[0] || test::Bits(v.x) == test::Bits(c[0])) && (v.y == c[1] || test::Bits(v.y) == test::Bits(c[1])) &&
                        (v.z == c[2] || test::Bits(v.z) == test::Bits(c[2])))
                << "facet " << i << " corner " << k;
        }
    for (int32_t threads : {2, 7}) {
        SCOPED_TRACE(threads);
        StlModel many;
        many.nFacet = int32_t(mesh.size());
        const std::string out = test::CaptureStdout(
            [&] { WeldVertices(&many, reinterpret_cast<const uint8_t*>(records.data()), threads); });
        ASSERT_EQ(out, oneOut);
        ASSERT_EQ(many.nVertex, one.nVertex);
        EXPECT_EQ(memcmp(many.v, one.v, sizeof(Vertex) * size_t(many.nVertex)), 0);
        EXPECT_EQ(memcmp(many.f, one.f, sizeof(Facet) * size_t(many.nFacet)), 0);
    }
}

namespace {

float FromBits(uint32_t bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

// A mesh in which many corners are equal, mixed over every block of records:
// every 30th facet a fan around one vertex (10,000 facets, its y a zero of
// either sign), facets whose three corners are one point (zeros of both signs
// among them), corners with NaNs of several payloads (repeated, never welded),
// a stretch of soup with three new corners a facet, far more than the tables
// start with room for, and between them a strip. (Enough facets for 16
// threads, which the welding starts for at least 2^16 facets each.)
std::vector<test::StlFacet> EqualCornersMesh()
{
    constexpr int32_t kFacets = 16 << 16;
    const uint32_t nans[] = {0x7FC00000u, 0x7F800001u, 0xFFC00000u, 0x7FFFFFFFu, 0xFF800123u};
    const float zeros[] = {0.0f, -0.0f};
    std::vector<test::StlFacet> mesh(static_cast<size_t>(kFacets));
    for (int32_t i = 0; i < kFacets; ++i) {
        test::StlFacet& f = mesh[size_t(i)];
        f.normal[0] = zeros[i % 2];
        f.normal[1] = float(i % 7);
        f.normal[2] = 1.0f;
        auto set = [&](int k, float x, float y, float z) {
            f.corner[k][0] = x;
            f.corner[k][1] = y;
            f.corner[k][2] = z;
        };
        const float a = float(i % 13) * 0.5f;
        const float b = float((i / 2) % 977);
        if (i % 30 == 0) {
            const float ring = float(i / 30);
            set(0, 1.5f, zeros[(i / 30) % 3 == 1], 2.0f);
            set(1, ring, 1.0f, 0.0f);
            set(2, ring + 1.0f, 1.0f, 0.0f);
        } else if (i % 30 == 1) {
            for (int k = 0; k < 3; ++k)
                set(k, zeros[(i + k) % 2], zeros[(i / 2 + k) % 2], i % 4 == 1 ? a : zeros[k == 1]);
        } else if (i % 30 == 2) {
            set(0, FromBits(nans[i % 5]), a, 1.0f);
            set(1, a, FromBits(nans[(i / 3) % 5]), FromBits(nans[(i / 7) % 5]));
            set(2, FromBits(nans[0]), FromBits(nans[0]), FromBits(nans[0]));
        } else if (i >= 100000 && i < 400000) {
            for (int k = 0; k < 3; ++k)
                set(k, float(i), float(k), float(i % 101) + 0.25f);
        } else {
            set(0, a, b, zeros[i % 2]);
            set(1, a + 0.5f, b, 0.0f);
            set(2, a, b + 1.0f, float(i % 3));
        }
    }
    return mesh;
}

}  // namespace

// Many threads weld meshes of many equal corners into the model that one
// thread welds, word for word, console text included.
TEST(Weld, ManyThreadsWeldEqualCornersAsOneThreadDoes)
{
    const std::vector<test::StlFacet> mesh = EqualCornersMesh();
    const std::string records = Records(mesh);
    const auto* bytes = reinterpret_cast<const uint8_t*>(records.data());
    StlModel one;
    one.nFacet = int32_t(mesh.size());
    const std::string oneOut = test::CaptureStdout([&] { EXPECT_EQ(WeldVertices(&one, bytes, 1), 0); });
    // Each NaN corner is a vertex of its own, 4 of every 30 facets; the soup
    // has 3 a facet, in 9 of every 10 facets.
    ASSERT_GT(one.nVertex, 4 * (16 << 16) / 30 + 3 * 270000);
    // The fan's vertex keeps the sign of its first appearance, +0.0.
    const Vertex& hub = one.v[one.f[0].iVertex[0]];
    EXPECT_EQ(test::Bits(hub.y), 0u);
    for (int32_t i = 0; i < one.nFacet; i += 30)
        ASSERT_EQ(one.f[i].iVertex[0], one.f[0].iVertex[0]) << "facet " << i;
    for (int32_t threads : {2, 3, 8, 16}) {
        SCOPED_TRACE(threads);
        StlModel many;
        many.nFacet = int32_t(mesh.size());
        const std::string out = test::CaptureStdout([&] { EXPECT_EQ(WeldVertices(&many, bytes, threads), 0); });
        ASSERT_EQ(out, oneOut);
        ASSERT_EQ(many.nVertex, one.nVertex);
        EXPECT_EQ(memcmp(many.v, one.v, sizeof(Vertex) * size_t(many.nVertex)), 0);
        EXPECT_EQ(memcmp(many.f, one.f, sizeof(Facet) * size_t(many.nFacet)), 0);
    }
}
