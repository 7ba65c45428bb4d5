#include "mesh/stl_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

#include "tests/support/test_support.h"

namespace {

void ExpectIdentity(const Matrix4d& m)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m.m[r][c], r == c ? 1.0 : 0.0) << r << "," << c;
}

// +0.0 exactly: the sign of a zero survives into written files.
void ExpectZero(const Vertex& v)
{
    EXPECT_EQ(test::Bits(v.x), 0u);
    EXPECT_EQ(test::Bits(v.y), 0u);
    EXPECT_EQ(test::Bits(v.z), 0u);
}

void ExpectVertex(const Vertex& v, float x, float y, float z)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
}

// A vertex table of exactly n entries on the heap, so that a read beyond it
// is caught by the address sanitizer; vertex i is (i, 10 i, 100 i).
struct Table {
    explicit Table(int32_t n) : v(static_cast<Vertex*>(malloc(sizeof(Vertex) * size_t(n))))
    {
        for (int32_t i = 0; i < n; ++i)
            v[i] = {float(i), float(10 * i), float(100 * i)};
    }
    ~Table() { free(v); }
    Vertex* v;
};

}  // namespace

TEST(StlModel, ConstructedEmptyWithIdentityTransforms)
{
    // Not in static storage: the heap may hold anything before construction.
    auto m = std::make_unique<StlModel>();
    EXPECT_EQ(m->nVertex, 0);
    EXPECT_EQ(m->nFacet, 0);
    EXPECT_EQ(m->v, nullptr);
    EXPECT_EQ(m->f, nullptr);
    EXPECT_EQ(m->fileName, nullptr);
    ExpectZero(m->vecA);
    ExpectZero(m->vecB);
    ExpectZero(m->vecC);
    for (const Vertex4* w : {&m->wvecA, &m->wvecB}) {
        EXPECT_EQ(w->x, 0.0f);
        EXPECT_EQ(w->y, 0.0f);
        EXPECT_EQ(w->z, 0.0f);
        EXPECT_EQ(w->w, 1.0f);
    }
    ExpectIdentity(m->matA);
    ExpectIdentity(m->matB);
    ExpectIdentity(m->matC);
    for (char c : m->header)
        EXPECT_EQ(c, 0);
}

TEST(StlModel, DestroysNeverLoadedAndLoadedModels)
{
    // Never loaded: nothing to release (a double or wild free would crash).
    { StlModel empty; }
    // Loaded: the sanitizer build reports whatever the destructor leaks.
    {
        StlModel loaded;
        test::FillModel(&loaded, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{{0, 0, 1}, {0, 1, 2}}});
        ASSERT_EQ(SetFileName(&loaded, "model.stl"), 0);
        ASSERT_EQ(SetFileName(&loaded, "other.stl"), 0);
        EXPECT_STREQ(loaded.fileName, "other.stl");
    }
}

TEST(ExpandFacet, RecordOrderAndIndexBound)
{
    struct Case {
        int32_t iVertex[3];
        int32_t count;
        int32_t result;
        int32_t cornersFilled;  // corners written before the result
    };
    const Case cases[] = {
        {{0, 1, 2}, 3, 0, 3},
        {{2, 0, 1}, 3, 0, 3},
        {{6, 6, 6}, 7, 0, 3},            // nVertex - 1 is the last good index
        {{7, 0, 0}, 7, 1, 0},            // nVertex is outside
        {{0, 7, 0}, 7, 1, 1},
        {{0, 1, 7}, 7, 1, 2},
        {{0, 1, 0x7FFFFF}, 7, 1, 2},
        // Only the low 24 bits are an index: the working byte is ignored.
        {{int32_t(0xAB000005u), 1, 2}, 7, 0, 3},
        {{int32_t(0xFF000005u), 1, 2}, 7, 0, 3},
        {{0x01000006, 0, 0}, 7, 0, 3},
        {{0, 0, 0}, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iVertex[0] << " " << c.iVertex[1] << " " << c.iVertex[2]);
        const Table table(c.count);
        const Facet facet = {{0.25f, -0.5f, 0.75f}, {c.iVertex[0], c.iVertex[1], c.iVertex[2]}};
        float out[kExpandedSize];
        for (float& x : out)
            x = -99.0f;
        EXPECT_EQ(ExpandFacet(out, facet, table.v, c.count), c.result);
        // Normal component k is copied just before corner k is looked up.
        const int32_t normals = c.result == 0 ? 3 : c.cornersFilled + 1;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out[k], k < normals ? facet.normal[k] : -99.0f) << k;
        for (int k = 0; k < 3; ++k) {
            const float i = float(facet.iVertex[k] & kIndexMask);
            const bool filled = k < c.cornersFilled;
            EXPECT_EQ(out[3 + 3 * k], filled ? i : -99.0f) << k;
            EXPECT_EQ(out[4 + 3 * k], filled ? 10 * i : -99.0f) << k;
            EXPECT_EQ(out[5 + 3 * k], filled ? 100 * i : -99.0f) << k;
        }
    }
}

TEST(ComputeBounds, BoxesOverTheVertexTable)
{
    const float nan = std::nanf("");
    struct Case {
        std::initializer_list<Vertex> vertices;
        Vertex lo, hi;
    };
    const Case cases[] = {
        {{{1, 5, -2}}, {1, 5, -2}, {1, 5, -2}},
        {{{1, 5, -2}, {-3, 7, 0}, {2, -1, 4}}, {-3, -1, -2}, {2, 7, 4}},
        {{{2, 2, 2}, {1, 1, 1}, {0, 0, 0}}, {0, 0, 0}, {2, 2, 2}},
        {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}, {0, 0, 0}, {2, 2, 2}},
        // A NaN after the first vertex never replaces a bound.
        {{{1, 2, 3}, {nan, nan, nan}, {-1, 4, 3}}, {-1, 2, 3}, {1, 4, 3}},
        {{{1, 2, 3}, {nan, 9, -9}}, {1, 2, -9}, {1, 9, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vertices.size());
        StlModel m;
        test::FillModel(&m, c.vertices, {});
        ASSERT_EQ(ComputeBounds(&m), 0);
        for (const Vertex* box : {&m.boxMin, &m.savedMin})
            ExpectVertex(*box, c.lo.x, c.lo.y, c.lo.z);
        for (const Vertex* box : {&m.boxMax, &m.savedMax})
            ExpectVertex(*box, c.hi.x, c.hi.y, c.hi.z);
    }
}

TEST(ComputeBounds, NoVerticesChangesNothing)
{
    StlModel noCount;
    test::FillModel(&noCount, {{1, 2, 3}}, {});
    noCount.nVertex = 0;
    StlModel noTable;
    noTable.nVertex = 4;
    for (StlModel* m : {&noCount, &noTable}) {
        m->boxMin = {1, 1, 1};
        m->boxMax = {2, 2, 2};
        m->savedMin = {3, 3, 3};
        m->savedMax = {4, 4, 4};
        EXPECT_EQ(ComputeBounds(m), 1);
        ExpectVertex(m->boxMin, 1, 1, 1);
        ExpectVertex(m->boxMax, 2, 2, 2);
        ExpectVertex(m->savedMin, 3, 3, 3);
        ExpectVertex(m->savedMax, 4, 4, 4);
    }
    noTable.nVertex = 0;
}

TEST(ResizeBuffer, AllocatesGrowsAndReleases)
{
    uint8_t* buf = nullptr;
    EXPECT_EQ(ResizeBuffer(&buf, 0), 0);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(ResizeBuffer(&buf, -5), 0);
    EXPECT_EQ(buf, nullptr);

    // n + 1 usable bytes: the sanitizer build catches a write beyond them.
    ASSERT_EQ(ResizeBuffer(&buf, 32), 0);
    ASSERT_NE(buf, nullptr);
    for (int i = 0; i < 33; ++i)
        buf[i] = uint8_t(i + 1);

    ASSERT_EQ(ResizeBuffer(&buf, 1000), 0);
    for (int i = 0; i < 33; ++i)
        ASSERT_EQ(buf[i], i + 1) << i;
    buf[1000] = 0xEE;

    // Shrinking keeps the first n + 1 bytes.
    ASSERT_EQ(ResizeBuffer(&buf, 9), 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(buf[i], i + 1) << i;

    EXPECT_EQ(ResizeBuffer(&buf, 0), 0);
    EXPECT_EQ(buf, nullptr);
}
