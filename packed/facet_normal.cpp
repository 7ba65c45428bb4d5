#include "packed/facet_normal.h"

#include <cmath>

// The degenerate threshold is the float 1e-6 (9.99999997e-7 as a double); the
// other limits are doubles. All comparisons are strict.
//
// The order of every operation below is part of the packed format: a reader
// recomputes each normal with exactly these operations, and a NaN's payload,
// the last bits of a normal and the outcome on a threshold depend on it. No
// contraction into fused multiply-add (the build says -ffp-contract=off), no
// reordering; the check and the recomputation share one computation.
static const double kDegenerateLength = double(1e-6f);
static const double kShortNormal = 2e-5;
static const double kMinCosine = 0.6;
static const double kTiny = 1e-20;

static void StoreNormal(float* normal, double x, double y, double z)
{
    normal[0] = float(x);
    normal[1] = float(y);
    normal[2] = float(z);
}

// What the corners give: the code of two coinciding corners (or 0), else the
// cross product n, its length, and n divided by it.
struct CornerNormal {
    int32_t coincide = 0;
    double n[3] = {};
    double length = 0.0;
    bool degenerate = false;
};

static CornerNormal FromCorners(const float e[kExpandedSize])
{
    CornerNormal r;
    const double p0[3] = {e[3], e[4], e[5]};
    const double p1[3] = {e[6], e[7], e[8]};
    const double p2[3] = {e[9], e[10], e[11]};
    double e1[3], e2[3], e3[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = p1[k] - p0[k];
        e2[k] = p2[k] - p1[k];
        e3[k] = p2[k] - p0[k];
    }
    if (std::fabs(e1[0]) + std::fabs(e1[1]) + std::fabs(e1[2]) == 0.0)
        r.coincide = kNormalP1IsP0;
    else if (std::fabs(e2[0]) + std::fabs(e2[1]) + std::fabs(e2[2]) == 0.0)
        r.coincide = kNormalP2IsP1;
    else if (std::fabs(e3[0]) + std::fabs(e3[1]) + std::fabs(e3[2]) == 0.0)
        r.coincide = kNormalP2IsP0;
    if (r.coincide != 0)
        return r;
    r.n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    r.n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    r.n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    r.length = std::sqrt(r.n[0] * r.n[0] + r.n[1] * r.n[1] + r.n[2] * r.n[2]);
    r.degenerate = r.length < kDegenerateLength;
    // A degenerate facet still gets its unit normal when it has one.
    if (!r.degenerate || r.length > 0.0)
        for (double& component : r.n) {
            component /= r.length;
            if (std::fabs(component) < kTiny)
                component = 0.0;
        }
    return r;
}

// The set mode's normal and result.
static int32_t SetFrom(const CornerNormal& r, float* normal)
{
    if (r.coincide != 0) {
        StoreNormal(normal, 0.0, 0.0, 0.0);
        return r.coincide;
    }
    if (r.degenerate && !(r.length > 0.0)) {
        StoreNormal(normal, 0.0, 0.0, 1.0);
        return kNormalDegenerate;
    }
    StoreNormal(normal, r.n[0], r.n[1], r.n[2]);
    return r.degenerate ? kNormalDegenerate : kNormalOk;
}

// The check mode's result for the stored normal.
static int32_t CheckFrom(const CornerNormal& r, const float* normal)
{
    if (r.coincide != 0)
        return r.coincide;
    if (r.degenerate)
        return kNormalDegenerate;
    const double stored[3] = {normal[0], normal[1], normal[2]};
    const double s = std::sqrt(stored[0] * stored[0] + stored[1] * stored[1] + stored[2] * stored[2]);
    if (s < kShortNormal)
        return kNormalP1IsP0;
    const double c = (r.n[0] * stored[0] + r.n[1] * stored[1] + r.n[2] * stored[2]) / s;
    if (std::fabs(c) < kMinCosine)
        return kNormalDeviates;
    if (c < 0.0)
        return kNormalReversed;
    return kNormalOk;
}

int32_t FacetNormal(float e[kExpandedSize], NormalMode mode)
{
    const CornerNormal r = FromCorners(e);
    return mode == NormalMode::kSet ? SetFrom(r, e) : CheckFrom(r, e);
}

int32_t CheckAndRecompute(const float e[kExpandedSize], float recomputed[3])
{
    const CornerNormal r = FromCorners(e);
    SetFrom(r, recomputed);
    return CheckFrom(r, e);
}
