#include "mesh/weld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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
            WeldVertices(&fast, reinterpret_cast<const uint8_t*>(records.data()), 1);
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

// Records may come from a source read in order or at any offset, on one
// thread or several, and more of them than the room first expected.
TEST(Weld, RecordsFromASource)
{
    const std::string records = Records(kCube);
    StlModel whole;
    whole.nFacet = 12;
    test::CaptureStdout([&] { WeldVertices(&whole, reinterpret_cast<const uint8_t*>(records.data()), 1); });
    struct Case {
        bool seekable;
        int64_t expected;
        int32_t threads;
    };
    for (const Case& c : {Case{false, 1, 1}, Case{true, 12, 4}, Case{true, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << "seekable " << c.seekable << ", expected " << c.expected);
        RecordSource source;
        source.context = const_cast<std::string*>(&records);
        source.seekable = c.seekable;
        source.read = [](void* context, int64_t first, int64_t n, uint8_t* out) -> int64_t {
            const std::string& all = *static_cast<const std::string*>(context);
            const int64_t got = std::max<int64_t>(0, std::min<int64_t>(n, int64_t(all.size() / 50) - first));
            memcpy(out, all.data() + 50 * first, size_t(50 * got));
            return got;
        };
        StlModel model;
        Welder w;
        bool readError = false;
        ASSERT_EQ(WeldStart(&w, &model, source, 12, c.expected, c.threads), 0);
        ASSERT_EQ(WeldRead(&w, &readError), 0);
        test::CaptureStdout([&] { EXPECT_EQ(WeldFinish(&w), 0); });
        WeldRelease(&w);
        EXPECT_FALSE(readError);
        ASSERT_EQ(model.nFacet, 12);
        ASSERT_EQ(model.nVertex, whole.nVertex);
        EXPECT_EQ(memcmp(model.v, whole.v, sizeof(Vertex) * 8), 0);
        EXPECT_EQ(memcmp(model.f, whole.f, sizeof(Facet) * 12), 0);
    }
}
