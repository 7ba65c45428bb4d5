#include "mesh/stl_model.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "tests/support/test_support.h"

namespace {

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

TEST(StlModel, ConstructedEmpty)
{
    // Not in static storage: the heap may hold anything before construction.
    auto m = std::make_unique<StlModel>();
    EXPECT_EQ(m->nVertex, 0);
    EXPECT_EQ(m->nFacet, 0);
    EXPECT_EQ(m->v, nullptr);
    EXPECT_EQ(m->f, nullptr);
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
