/*
 * Tallies a mesh's defects and prints the tally. For the codes of facet_normal.h, each count
 * raises total together with one kind, so total stays the sum of the kinds and separate tallies
 * can be added field by field in any order. One facet may be counted twice, for its orientation
 * and for its normal.
 */
#include "packed/mesh_analysis.h"

#include <cstdio>

#include "common/console.h"
#include "packed/facet_normal.h"

void CountOrientationDefect(MeshDefects* d)
{
    ++d->total;
    ++d->mutualOrientation;
}

void AddDefects(MeshDefects* d, const MeshDefects& part)
{
    d->total += part.total;
    d->invalidNormal += part.invalidNormal;
    d->degenerated += part.degenerated;
    d->otherNormal += part.otherNormal;
    d->mutualOrientation += part.mutualOrientation;
}

void CountCheckResult(MeshDefects* d, int32_t result)
{
    if (result == kNormalOk)
        return;
    ++d->total;
    // 257 has bit 8 set too, so it must be tested before the mask; 258, 259, 260 and 275 reach the
    // last branch.
    if (result == kNormalReversed)
        ++d->invalidNormal;
    else if (result == kNormalDegenerate)
        ++d->degenerated;
    else if ((result & 0x100) != 0)
        ++d->otherNormal;
}

void PrintDefectSummary(const MeshDefects& d)
{
    if (d.total == 0)
        return;
    // Spelled as the program has always printed them; scripts compare these lines.
    ConsolePrint("\nTotal errors in STL: %i", int(d.total));
    if (d.invalidNormal != 0)
        ConsolePrint("\n\tInvalid normal direction: %i", int(d.invalidNormal));
    if (d.degenerated != 0)
        ConsolePrint("\n\tDegenerated facets: %i", int(d.degenerated));
    if (d.otherNormal != 0)
        ConsolePrint("\n\tOther normal's errors: %i", int(d.otherNormal));
    if (d.mutualOrientation != 0)
        ConsolePrint("\n\tFacet's mutial orientation: %i", int(d.mutualOrientation));
}
