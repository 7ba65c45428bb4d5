#include "packed/facet_normal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/support/byte_layout.h"

namespace {

struct Corners {
    float p[3][3];
};

// An expanded facet: stored normal n, then the three corners.
void Expand(float e[kExpandedSize], const float (&n)[3], const Corners& c)
{
    memcpy(e, n, 12);
    memcpy(e + 3, c.p, 36);
}

const Corners kRight = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};  // unit normal (0, 0, 1)

// The right triangle with legs a along x and 1 along y: its cross product is
// (0, 0, a) exactly, so its length is a.
Corners Legs(float a)
{
    return {{{0, 0, 0}, {a, 0, 0}, {0, 1, 0}}};
}

}  // namespace

TEST(FacetNormal, SetModeStoresTheNormal)
{
    const float below = std::nextafter(1e-6f, 0.0f);
    struct Case {
        const char* name;
        Corners corners;
        int32_t result;
        float normal[3];
    };
    const Case cases[] = {
        {"right", kRight, kNormalOk, {0, 0, 1}},
        {"right reversed", {{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}}, kNormalOk, {0, 0, -1}},
        {"3-4-5", {{{0, 0, 0}, {0, 1, 0}, {4, 0, -3}}}, kNormalOk, {-0.6f, 0, -0.8f}},
        {"3-4-5 reversed", {{{0, 0, 0}, {4, 0, -3}, {0, 1, 0}}}, kNormalOk, {0.6f, 0, 0.8f}},
        {"large", {{{1e6f, 1e6f, 7}, {3e6f, 1e6f, 7}, {1e6f, 5e6f, 7}}}, kNormalOk, {0, 0, 1}},
        // The threshold is the float 1e-6 and the test strict: equal is sound.
        {"length 1e-6f", Legs(1e-6f), kNormalOk, {0, 0, 1}},
        // Below the threshold but not zero: 257, and the true unit normal.
        {"length below 1e-6f", Legs(below), kNormalDegenerate, {0, 0, 1}},
        {"tiny xy", {{{0, 0, 0}, {0.0001f, 0, 0}, {0, 0.0001f, 0}}}, kNormalDegenerate, {0, 0, 1}},
        {"tiny xz", {{{0, 0, 0}, {0.0001f, 0, 0}, {0, 0, 0.0001f}}}, kNormalDegenerate, {0, -1, 0}},
        {"tiny yz", {{{5, 5, 5}, {5, 5.0001f, 5}, {5, 5, 5.0001f}}}, kNormalDegenerate, {1, 0, 0}},
        // A cross product of length 0 has no direction: (0, 0, 1).
        {"collinear x", {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}, kNormalDegenerate, {0, 0, 1}},
        {"collinear diagonal", {{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}}, kNormalDegenerate, {0, 0, 1}},
        // Coincident corners leave (0, 0, 0), tested in the order P1-P0, P2-P1, P2-P0.
        {"p1 = p0", {{{1, 2, 3}, {1, 2, 3}, {4, 5, 6}}}, kNormalP1IsP0, {0, 0, 0}},
        {"p2 = p1", {{{1, 2, 3}, {4, 5, 6}, {4, 5, 6}}}, kNormalP2IsP1, {0, 0, 0}},
        {"p2 = p0", {{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}}, kNormalP2IsP0, {0, 0, 0}},
        {"one point", {{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}}, kNormalP1IsP0, {0, 0, 0}},
        {"minus zero is zero", {{{0, 0, 0}, {-0.0f, 0, 0}, {1, 1, 1}}}, kNormalP1IsP0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float e[kExpandedSize];
        Expand(e, {9, 9, 9}, c.corners);
        EXPECT_EQ(FacetNormal(e, NormalMode::kSet), c.result);
        // Bit for bit: a zero component is +0.0, as the file will hold it.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(test::Bits(e[k]), test::Bits(c.normal[k])) << k << ": " << e[k];
        EXPECT_EQ(memcmp(e + 3, c.corners.p, 36), 0);
    }
}

TEST(FacetNormal, SetModeRoundsTheUnitNormalToFloat)
{
    // These corners give N = (1, 1, 1) and L = sqrt(3).
    float e[kExpandedSize];
    Expand(e, {0, 0, 0}, {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    EXPECT_EQ(FacetNormal(e, NormalMode::kSet), kNormalOk);
    const float third = float(1.0 / std::sqrt(3.0));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(e[k], third) << k;
}

TEST(FacetNormal, CheckModeComparesTheStoredNormal)
{
    const float below = std::nextafter(1e-6f, 0.0f);
    const float shortest = std::nextafter(2e-5f, 1.0f);  // the first float above 2e-5
    struct Case {
        const char* name;
        float stored[3];
        Corners corners;
        int32_t result;
    };
    const Case cases[] = {
        {"same", {0, 0, 1}, kRight, kNormalOk},
        {"longer", {0, 0, 5}, kRight, kNormalOk},
        {"cos 0.8", {0.6f, 0, 0.8f}, kRight, kNormalOk},
        {"reversed", {0, 0, -1}, kRight, kNormalReversed},
        {"cos -0.71", {0, 0.7f, -0.7f}, kRight, kNormalReversed},
        {"cos 0.11", {0.9f, 0, 0.1f}, kRight, kNormalDeviates},
        {"perpendicular", {1, 0, 0}, kRight, kNormalDeviates},
        // |cos| = 0.6 exactly (3 / 5) is no deviation; a hair less is.
        {"cos 0.6", {4, 0, 3}, kRight, kNormalOk},
        {"cos -0.6", {4, 0, -3}, kRight, kNormalReversed},
        {"cos below 0.6", {4.0001f, 0, 3}, kRight, kNormalDeviates},
        {"cos above -0.6", {4.0001f, 0, -3}, kRight, kNormalDeviates},
        // Stored normals shorter than 2e-5 are 258; the float 2e-5 is below it.
        {"short", {0, 0, 0.00001f}, kRight, kNormalP1IsP0},
        {"2e-5f", {0, 0, 2e-5f}, kRight, kNormalP1IsP0},
        {"just long enough", {0, 0, shortest}, kRight, kNormalOk},
        {"zero", {0, 0, 0}, kRight, kNormalP1IsP0},
        // The corners are judged first, whatever is stored.
        {"length 1e-6f", {0, 0, 1}, Legs(1e-6f), kNormalOk},
        {"length below 1e-6f", {0, 0, 1}, Legs(below), kNormalDegenerate},
        {"tiny", {0, 0, 1}, {{{0, 0, 0}, {0.0001f, 0, 0}, {0, 0.0001f, 0}}}, kNormalDegenerate},
        {"collinear", {0, 0, 1}, {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}, kNormalDegenerate},
        {"p1 = p0", {0, 0, 1}, {{{1, 2, 3}, {1, 2, 3}, {4, 5, 6}}}, kNormalP1IsP0},
        {"p2 = p1", {0, 0, 0}, {{{1, 2, 3}, {4, 5, 6}, {4, 5, 6}}}, kNormalP2IsP1},
        {"p2 = p0", {0, 0, 1}, {{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}}, kNormalP2IsP0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float e[kExpandedSize];
        Expand(e, c.stored, c.corners);
        float before[kExpandedSize];
        memcpy(before, e, sizeof e);
        EXPECT_EQ(FacetNormal(e, NormalMode::kCheck), c.result);
        EXPECT_EQ(memcmp(e, before, sizeof e), 0) << "check mode changed the facet";
    }
}
