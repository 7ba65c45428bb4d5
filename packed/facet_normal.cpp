#include "packed/facet_normal.h"

#include <cmath>

// The degenerate threshold is the float 1e-6 (9.99999997e-7 as a double); the
// other limits are doubles. All comparisons are strict.
static const double kDegenerateLength = double(1e-6f);
static const double kShortNormal = 2e-5;
static const double kMinCosine = 0.6;
static const double kTiny = 1e-20;

static void StoreNormal(float e[kExpandedSize], double x, double y, double z)
{
    e[0] = float(x);
    e[1] = float(y);
    e[2] = float(z);
}

int32_t FacetNormal(float e[kExpandedSize], NormalMode mode)
{
    const bool set = mode == NormalMode::kSet;
    const double p0[3] = {e[3], e[4], e[5]};
    const double p1[3] = {e[6], e[7], e[8]};
    const double p2[3] = {e[9], e[10], e[11]};
    double e1[3], e2[3], e3[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = p1[k] - p0[k];
        e2[k] = p2[k] - p1[k];
        e3[k] = p2[k] - p0[k];
    }
    if (set)
        StoreNormal(e, 0.0, 0.0, 0.0);

    if (std::fabs(e1[0]) + std::fabs(e1[1]) + std::fabs(e1[2]) == 0.0)
        return kNormalP1IsP0;
    if (std::fabs(e2[0]) + std::fabs(e2[1]) + std::fabs(e2[2]) == 0.0)
        return kNormalP2IsP1;
    if (std::fabs(e3[0]) + std::fabs(e3[1]) + std::fabs(e3[2]) == 0.0)
        return kNormalP2IsP0;

    double n[3] = {
        e1[1] * e2[2] - e1[2] * e2[1],
        e1[2] * e2[0] - e1[0] * e2[2],
        e1[0] * e2[1] - e1[1] * e2[0],
    };
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const bool degenerate = length < kDegenerateLength;
    if (degenerate && (!set || !(length > 0.0))) {
        if (set)
            StoreNormal(e, 0.0, 0.0, 1.0);
        return kNormalDegenerate;
    }

    for (double& component : n) {
        component /= length;
        if (std::fabs(component) < kTiny)
            component = 0.0;
    }
    if (set) {
        StoreNormal(e, n[0], n[1], n[2]);
        return degenerate ? kNormalDegenerate : kNormalOk;
    }

    const double stored[3] = {e[0], e[1], e[2]};
    const double s = std::sqrt(stored[0] * stored[0] + stored[1] * stored[1] + stored[2] * stored[2]);
    if (s < kShortNormal)
        return kNormalP1IsP0;
    const double c = (n[0] * stored[0] + n[1] * stored[1] + n[2] * stored[2]) / s;
    if (std::fabs(c) < kMinCosine)
        return kNormalDeviates;
    if (c < 0.0)
        return kNormalReversed;
    return kNormalOk;
}
