#include "verify/compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// Ten facets over six vertices; facet i has the normal (0, 0, 1) and corners
// i % 4, i % 4 + 1, i % 4 + 2.
std::vector<Vertex> Table()
{
    return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1048576.0f, 2, 3}, {-4, -5, -6}};
}

std::vector<Facet> Facets(int32_t n = 10)
{
    std::vector<Facet> facets;
    for (int32_t i = 0; i < n; ++i)
        facets.push_back({{0, 0, 1}, {i % 4, i % 4 + 1, i % 4 + 2}});
    return facets;
}

struct Result {
    std::string out;
    int32_t result = -1;
};

Result Compare(const StlModel& a, const StlModel& b)
{
    Result r;
    r.out = test::CaptureStdout([&] { r.result = CompareModels(a, b); });
    return r;
}

const char kOk[] = "\nCompearing two STL:Ok";

// One normal difference in facet 7, component c, of the given amount.
std::string OneNormal(int c, const char* diff)
{
    std::string out = "\nCompearing two STL:\n\r[7]Normal[";
    out.append(1, char('0' + c));
    out.append("] Diff =");
    out.append(diff);
    out.append("\rTotal errors in compearing STLs: 1\n\tNormal difference: 1");
    return out;
}

}  // namespace

TEST(CompareModels, EqualModelsAreOk)
{
    StlModel a, b;
    test::FillModel(&a, Table(), Facets());
    test::FillModel(&b, Table(), Facets());
    const Result r = Compare(a, b);
    EXPECT_EQ(r.out, kOk);
    EXPECT_EQ(r.result, 0);

    StlModel empty1, empty2;
    EXPECT_EQ(Compare(empty1, empty2).out, kOk);
}

TEST(CompareModels, SameCornersThroughDifferentIndices)
{
    // The second table lists the vertices in reverse; the words differ but
    // every corner has the same coordinates.
    std::vector<Vertex> reversed = Table();
    std::reverse(reversed.begin(), reversed.end());
    std::vector<Facet> facets = Facets();
    for (Facet& f : facets)
        for (int32_t& w : f.iVertex)
            w = 5 - w;
    StlModel a, b;
    test::FillModel(&a, Table(), Facets());
    test::FillModel(&b, reversed, facets);
    EXPECT_EQ(Compare(a, b).out, kOk);
}

TEST(CompareModels, NormalDifferences)
{
    const float below = std::nextafter(0.001f, 0.0f);
    struct Case {
        const char* name;
        float first[3], second[3];
        std::string out;
    };
    const Case cases[] = {
        // 2^-9 = 0.001953125 exactly.
        {"x off by 2^-9", {0.5f, 0, 1}, {0.5f + 0.001953125f, 0, 1}, OneNormal(0, "0.001953")},
        {"y off by 2^-9", {0, 0.25f, 1}, {0, 0.25f - 0.001953125f, 1}, OneNormal(1, "0.001953")},
        {"z off by 2^-9", {0, 0, 1}, {0, 0, 1 - 0.001953125f}, OneNormal(2, "0.001953")},
        // The float 0.001 is 0.0010000000475 > 0.001: a difference, however it prints.
        {"float 0.001", {0, 0, 1}, {0.001f, 0, 1}, OneNormal(0, "0.001000")},
        {"float 0.001 the other way", {0, -0.001f, 1}, {0, 0, 1}, OneNormal(1, "0.001000")},
        // Two floats never differ by the double 0.001 exactly; the largest
        // difference below it, and 2^-10, are none.
        {"just below 0.001", {0, 0, 1}, {below, 0, 1}, kOk},
        {"2^-10", {0.5f, 0.5f, 0.5f}, {0.5f + 0.0009765625f, 0.5f - 0.0009765625f, 0.5f}, kOk},
        // Only the first differing component is printed and counted.
        {"x and z", {0.5f, 0, 1}, {0.5f + 0.001953125f, 0, 0.5f}, OneNormal(0, "0.001953")},
        {"y and z", {0, 0, 1}, {0, 1, 0}, OneNormal(1, "1.000000")},
        // A NaN is never greater than the tolerance; the signs of zero are equal.
        {"NaN", {0, 0, 1}, {NAN, 0, 1}, kOk},
        {"NaN first", {NAN, NAN, NAN}, {0, 0, 1}, kOk},
        {"minus zero", {0, 0, 1}, {-0.0f, -0.0f, 1}, kOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Facet> second = Facets();
        std::vector<Facet> first = Facets();
        memcpy(first[7].normal, c.first, 12);
        memcpy(second[7].normal, c.second, 12);
        StlModel a, b;
        test::FillModel(&a, Table(), first);
        test::FillModel(&b, Table(), second);
        const Result r = Compare(a, b);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.result, 0);
    }
}

TEST(CompareModels, EveryDifferingFacetCountsOnce)
{
    std::vector<Facet> second = Facets();
    second[2].normal[0] = 0.5f;
    second[2].normal[1] = 0.5f;
    second[9].normal[2] = -1;
    second[4].normal[1] = 0.25f;
    StlModel a, b;
    test::FillModel(&a, Table(), Facets());
    test::FillModel(&b, Table(), second);
    EXPECT_EQ(Compare(a, b).out,
              "\nCompearing two STL:\n\r[2]Normal[0] Diff =0.500000\r[4]Normal[1] Diff =0.250000"
              "\r[9]Normal[2] Diff =2.000000\rTotal errors in compearing STLs: 3\n\tNormal difference: 3");
}

TEST(CompareModels, VertexDifferenceStopsTheComparison)
{
    const char kFacet0Normal[] = "\n\r[0]Normal[0] Diff =1.000000";
    struct Case {
        const char* name;
        int32_t vertex;
        Vertex moved;
        std::string lines;  // what follows the heading
    };
    // Facet i has the corners i % 4, i % 4 + 1, i % 4 + 2: the first facet that
    // uses the moved vertex is reported, at its first differing coordinate.
    const Case cases[] = {
        {"one ulp above 2^20", 4, {std::nextafter(1048576.0f, INFINITY), 2, 3},
         kFacet0Normal + std::string("\r[2]Vertex[2][0] Diff =0.125000"
                                     "\n source stl1.f[2].iVertex[2]=4\n taget  stl2.f[2].iVertex[2]=4")},
        // The vertex is checked before the normal of the same facet.
        {"one ulp below 1", 1, {std::nextafter(1.0f, 0.0f), 0, 0},
         "\r[0]Vertex[1][0] Diff =0.000000\n source stl1.f[0].iVertex[1]=1\n taget  stl2.f[0].iVertex[1]=1"},
        {"z only", 3, {1, 1, 0.5f},
         kFacet0Normal + std::string("\r[1]Vertex[2][2] Diff =0.500000"
                                     "\n source stl1.f[1].iVertex[2]=3\n taget  stl2.f[1].iVertex[2]=3")},
        {"y before z", 2, {0, 2, -7},
         "\r[0]Vertex[2][1] Diff =1.000000\n source stl1.f[0].iVertex[2]=2\n taget  stl2.f[0].iVertex[2]=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vertex> moved = Table();
        moved[size_t(c.vertex)] = c.moved;
        // A normal difference before the vertex: no summary follows it.
        std::vector<Facet> second = Facets();
        second[0].normal[0] = 1;
        StlModel a, b;
        test::FillModel(&a, Table(), Facets());
        test::FillModel(&b, moved, second);
        const Result r = Compare(a, b);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.out, "\nCompearing two STL:" + c.lines);
    }
}

TEST(CompareModels, VertexLinesShowEachModelsWord)
{
    // The second model's facet 3 uses an appended vertex in place of vertex 5.
    std::vector<Vertex> longer = Table();
    longer.push_back({-4, -5, 6});
    std::vector<Facet> second = Facets();
    second[3].iVertex[2] = 6;
    StlModel a, b;
    test::FillModel(&a, Table(), Facets());
    test::FillModel(&b, longer, second);
    const Result r = Compare(a, b);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.out, "\nCompearing two STL:\r[3]Vertex[2][2] Diff =12.000000"
                     "\n source stl1.f[3].iVertex[2]=5\n taget  stl2.f[3].iVertex[2]=6");
}

TEST(CompareModels, EqualCoordinatesAreNoDifference)
{
    const Vertex nan = {NAN, NAN, NAN};
    struct Case {
        const char* name;
        int32_t vertex;
        Vertex first, second;
    };
    const Case cases[] = {
        {"minus zero", 0, {0, 0, 0}, {-0.0f, -0.0f, -0.0f}},
        {"minus zero first", 2, {-0.0f, 1, -0.0f}, {0, 1, 0}},
        {"NaN in the first", 1, nan, {1, 0, 0}},
        {"NaN in the second", 4, {1048576.0f, 2, 3}, nan},
        {"NaN in both", 3, nan, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vertex> first = Table();
        std::vector<Vertex> second = Table();
        first[size_t(c.vertex)] = c.first;
        second[size_t(c.vertex)] = c.second;
        StlModel a, b;
        test::FillModel(&a, first, Facets());
        test::FillModel(&b, second, Facets());
        const Result r = Compare(a, b);
        EXPECT_EQ(r.out, kOk);
        EXPECT_EQ(r.result, 0);
    }
}

TEST(CompareModels, DifferentFacetCountsCompareTheCommonFacets)
{
    // Facets no comparison may look at: a corner far outside the table and
    // a normal that differs.
    const Facet bogus = {{-1, -1, -1}, {999, 0x7FFFFFFF, -1}};
    std::vector<Facet> ten = Facets();
    std::vector<Facet> six = Facets(6);
    for (size_t i = 6; i < 10; ++i)
        ten[i] = bogus;
    six[5].normal[0] = 0.5f;

    StlModel longFirst, shortSecond;
    test::FillModel(&longFirst, Table(), ten);
    test::FillModel(&shortSecond, Table(), six);
    const std::string tail = "\n\r[5]Normal[0] Diff =0.500000\rTotal errors in compearing STLs: 1\n\tNormal difference: 1";
    Result r = Compare(longFirst, shortSecond);
    EXPECT_EQ(r.out, "\nCompearing two STL:\nDifferent number of facets: 10 and 6" + tail);
    EXPECT_EQ(r.result, 0);

    // The surplus of the second model is skipped; the first model's array
    // holds exactly its six facets (the sanitizer build catches a read beyond).
    StlModel shortFirst, longSecond;
    test::FillModel(&shortFirst, Table(), six);
    test::FillModel(&longSecond, Table(), ten);
    r = Compare(shortFirst, longSecond);
    EXPECT_EQ(r.out, "\nCompearing two STL:\nDifferent number of facets: 6 and 10" + tail);
    EXPECT_EQ(r.result, 0);

    StlModel none;
    test::FillModel(&none, Table(), {});
    EXPECT_EQ(Compare(none, longSecond).out, "\nCompearing two STL:\nDifferent number of facets: 0 and 10Ok");
    EXPECT_EQ(Compare(longSecond, none).out, "\nCompearing two STL:\nDifferent number of facets: 10 and 0Ok");
}
