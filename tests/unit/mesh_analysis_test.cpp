/*
 * Checks how facet check results and orientation defects are tallied in a MeshDefects and how the
 * tally is printed. The first test reads the counters directly, one result at a time and then
 * mixed. The second feeds lists of results through the same two counting calls and compares the
 * captured summary text exactly.
 */
#include "packed/mesh_analysis.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packed/facet_normal.h"
#include "tests/support/test_support.h"

namespace {

std::string Summary(const MeshDefects& d)
{
    return test::CaptureStdout([&] { PrintDefectSummary(d); });
}

}  // namespace

TEST(MeshAnalysis, CheckResultsFallIntoTheirCounters)
{
    struct Case {
        int32_t result;
        int32_t invalid, degenerated, other;
    };
    const Case cases[] = {
        {kNormalOk, 0, 0, 0},          {kNormalReversed, 1, 0, 0}, {kNormalDegenerate, 0, 1, 0},
        {kNormalP1IsP0, 0, 0, 1},      {kNormalP2IsP1, 0, 0, 1},   {kNormalP2IsP0, 0, 0, 1},
        {kNormalDeviates, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // A fresh tally per case; the expectations need its counters to start at zero.
        MeshDefects d;
        CountCheckResult(&d, c.result);
        // Any result but kNormalOk adds one to the total, whichever counter it falls into.
        EXPECT_EQ(d.total, c.result == kNormalOk ? 0 : 1);
        EXPECT_EQ(d.invalidNormal, c.invalid);
        EXPECT_EQ(d.degenerated, c.degenerated);
        EXPECT_EQ(d.otherNormal, c.other);
        EXPECT_EQ(d.mutualOrientation, 0);
    }

    MeshDefects d;
    CountOrientationDefect(&d);
    CountOrientationDefect(&d);
    // The 1s are the two invalid normals, 257 the degenerated facet, 258 and 275 the others; 0
    // adds nothing. With the two orientation defects the total is 2 + 1 + 2 + 2 = 7.
    for (int32_t r : {1, 257, 258, 0, 275, 1})
        CountCheckResult(&d, r);
    EXPECT_EQ(d.total, 7);
    EXPECT_EQ(d.invalidNormal, 2);
    EXPECT_EQ(d.degenerated, 1);
    EXPECT_EQ(d.otherNormal, 2);
    EXPECT_EQ(d.mutualOrientation, 2);
}

TEST(MeshAnalysis, SummaryLines)
{
    struct Case {
        std::vector<int32_t> results;  // check results; -1 is an orientation defect
        const char* out;
    };
    // A counter at zero gets no line, and a tally without defects prints nothing, not even the
    // total. The lines keep a fixed order however the defects arrived.
    const Case cases[] = {
        {{}, ""},
        {{0, 0, 0}, ""},
        {{1}, "\nTotal errors in STL: 1\n\tInvalid normal direction: 1"},
        {{257}, "\nTotal errors in STL: 1\n\tDegenerated facets: 1"},
        {{260}, "\nTotal errors in STL: 1\n\tOther normal's errors: 1"},
        {{-1}, "\nTotal errors in STL: 1\n\tFacet's mutial orientation: 1"},
        {{-1, 275, 0, 257, 1, 258, -1, 1, 259},
         "\nTotal errors in STL: 8\n\tInvalid normal direction: 2\n\tDegenerated facets: 1"
         "\n\tOther normal's errors: 3\n\tFacet's mutial orientation: 2"},
        {{-1, 257, 1}, "\nTotal errors in STL: 3\n\tInvalid normal direction: 1\n\tDegenerated facets: 1"
                       "\n\tFacet's mutial orientation: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        MeshDefects d;
        for (int32_t r : c.results) {
            if (r < 0)
                CountOrientationDefect(&d);
            else
                CountCheckResult(&d, r);
        }
        EXPECT_EQ(Summary(d), c.out);
    }
}
