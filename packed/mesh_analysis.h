// Defect counts of a mesh, gathered while it is packed.
#pragma once

#include <cstdint>

struct MeshDefects {
    int32_t total = 0;               // the sum of the four below
    int32_t invalidNormal = 0;       // check result 1: the stored normal points the other way
    int32_t degenerated = 0;         // check result 257
    int32_t otherNormal = 0;         // any other check result with bit 8 set
    int32_t mutualOrientation = 0;   // neighbours that run their shared edge the same way
};

void CountOrientationDefect(MeshDefects* d);
// Adds the counts of part to d.
void AddDefects(MeshDefects* d, const MeshDefects& part);
// Counts a result of FacetNormal in check mode.
void CountCheckResult(MeshDefects* d, int32_t result);
// Prints nothing for a sound mesh, else the total and each non-zero count.
void PrintDefectSummary(const MeshDefects& d);
