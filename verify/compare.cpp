#include "verify/compare.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/console.h"

static const double kVertexTolerance = 0.0;

static double Coordinate(const StlModel& m, int32_t word, int k)
{
    // Indices are whole iVertex words: a loaded model has no working byte.
    if (uint32_t(word) >= uint32_t(m.nVertex))
        return NAN;
    const Vertex& p = m.v[word];
    return k == 0 ? p.x : k == 1 ? p.y : p.z;
}

// Prints the three lines of the first differing coordinate; true if found.
static bool VertexDiffers(const StlModel& a, const StlModel& b, int32_t i)
{
    for (int j = 0; j < 3; ++j) {
        const int32_t wa = a.f[i].iVertex[j];
        const int32_t wb = b.f[i].iVertex[j];
        const bool outside = uint32_t(wa) >= uint32_t(a.nVertex) || uint32_t(wb) >= uint32_t(b.nVertex);
        for (int k = 0; k < 3; ++k) {
            const double diff = std::fabs(Coordinate(a, wa, k) - Coordinate(b, wb, k));
            if (diff > kVertexTolerance || outside) {
                // Spelled as the program has always printed them.
                ConsolePrint("\r[%i]Vertex[%i][%i] Diff =%f", int(i), j, k, diff);
                ConsolePrint("\n source stl1.f[%i].iVertex[%i]=%i", int(i), j, int(wa));
                ConsolePrint("\n taget  stl2.f[%i].iVertex[%i]=%i", int(i), j, int(wb));
                return true;
            }
        }
    }
    return false;
}

static void PrintNormalDiff(const NormalDiff& d, bool first)
{
    if (first)
        ConsolePrint("\n");
    ConsolePrint("\r[%i]Normal[%i] Diff =%f", int(d.facet), int(d.component), d.diff);
}

// Only normals are counted (a differing coordinate ends the comparison), so
// the total is the count of normal differences.
static void PrintSummary(int64_t nDiffs)
{
    if (nDiffs != 0) {
        ConsolePrint("\rTotal errors in compearing STLs: %i", int(nDiffs));
        ConsolePrint("\n\tNormal difference: %i", int(nDiffs));
    } else {
        ConsolePrint("Ok");
    }
}

int32_t CompareModels(const StlModel& first, const StlModel& second)
{
    int32_t normalDiffs = 0;
    ConsolePrint("\nCompearing two STL:");
    if (first.nFacet != second.nFacet)
        ConsolePrint("\nDifferent number of facets: %i and %i", int(first.nFacet), int(second.nFacet));
    const int32_t n = first.nFacet < second.nFacet ? first.nFacet : second.nFacet;
    // Identical vertex tables make equal index words equal corners; only the
    // facets whose words differ need their coordinates compared.
    const bool sameTables = first.nVertex == second.nVertex &&
                            (first.nVertex == 0 || memcmp(first.v, second.v, sizeof(Vertex) * first.nVertex) == 0);
    for (int32_t i = 0; i < n; ++i) {
        const Facet& fa = first.f[i];
        const Facet& fb = second.f[i];
        const bool sameWords = sameTables && memcmp(fa.iVertex, fb.iVertex, sizeof fa.iVertex) == 0 &&
                               uint32_t(fa.iVertex[0]) < uint32_t(first.nVertex) &&
                               uint32_t(fa.iVertex[1]) < uint32_t(first.nVertex) &&
                               uint32_t(fa.iVertex[2]) < uint32_t(first.nVertex);
        if (!sameWords && VertexDiffers(first, second, i))
            return kVertexDiffers;
        for (int j = 0; j < 3; ++j) {
            const double diff = std::fabs(double(fa.normal[j]) - double(fb.normal[j]));
            if (diff > kNormalTolerance) {
                PrintNormalDiff({i, j, diff}, normalDiffs == 0);
                ++normalDiffs;
                break;
            }
        }
    }
    PrintSummary(normalDiffs);
    return kModelsCompared;
}

int32_t ReportNormalDiffs(const NormalDiff* diffs, int64_t nDiffs)
{
    ConsolePrint("\nCompearing two STL:");
    for (int64_t i = 0; i < nDiffs; ++i)
        PrintNormalDiff(diffs[i], i == 0);
    PrintSummary(nDiffs);
    return kModelsCompared;
}
