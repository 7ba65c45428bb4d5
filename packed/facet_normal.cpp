#include "packed/facet_normal.h"

#include <bit>
#include <cmath>
#include <cstdint>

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

// The arithmetic of the computation. Where no NaN arises, the order of a
// product's or a sum's operands does not change its result, and the
// compiler may take them in either order. Where NaNs arise, the result
// depends on the machine: which of two NaNs an operation keeps follows the
// order its operands happen to have in the machine's registers, and the NaN
// an invalid operation makes (inf - inf, 0 * inf) differs between kinds of
// processor. The careful arithmetic fixes both as the program has always
// computed them: of two NaNs the first operand as written below is kept (the
// products of the cross product are written in the order the program has
// always taken them), a single NaN goes through unchanged, and a NaN made
// from numbers is the negative quiet NaN 0xFFF8000000000000.
struct PlainArithmetic {
    static double Sub(double a, double b) { return a - b; }
    static double Mul(double a, double b) { return a * b; }
    static double Add(double a, double b) { return a + b; }
    static double Div(double a, double b) { return a / b; }
};

struct CarefulArithmetic {
    template <class Op>
    static double Apply(double a, double b, Op op)
    {
        if (std::isnan(a))
            return a;
        if (std::isnan(b))
            return b;
        const double r = op(a, b);
        return std::isnan(r) ? std::bit_cast<double>(uint64_t(0xFFF8000000000000ull)) : r;
    }
    static double Sub(double a, double b) { return Apply(a, b, [](double x, double y) { return x - y; }); }
    static double Mul(double a, double b) { return Apply(a, b, [](double x, double y) { return x * y; }); }
    static double Add(double a, double b) { return Apply(a, b, [](double x, double y) { return x + y; }); }
    static double Div(double a, double b) { return Apply(a, b, [](double x, double y) { return x / y; }); }
};

template <class A>
static CornerNormal FromCornersWith(const float e[kExpandedSize])
{
    CornerNormal r;
    const double p0[3] = {e[3], e[4], e[5]};
    const double p1[3] = {e[6], e[7], e[8]};
    const double p2[3] = {e[9], e[10], e[11]};
    double e1[3], e2[3], e3[3];
    for (int k = 0; k < 3; ++k) {
        e1[k] = A::Sub(p1[k], p0[k]);
        e2[k] = A::Sub(p2[k], p1[k]);
        e3[k] = A::Sub(p2[k], p0[k]);
    }
    if (std::fabs(e1[0]) + std::fabs(e1[1]) + std::fabs(e1[2]) == 0.0)
        r.coincide = kNormalP1IsP0;
    else if (std::fabs(e2[0]) + std::fabs(e2[1]) + std::fabs(e2[2]) == 0.0)
        r.coincide = kNormalP2IsP1;
    else if (std::fabs(e3[0]) + std::fabs(e3[1]) + std::fabs(e3[2]) == 0.0)
        r.coincide = kNormalP2IsP0;
    if (r.coincide != 0)
        return r;
    r.n[0] = A::Sub(A::Mul(e2[2], e1[1]), A::Mul(e1[2], e2[1]));
    r.n[1] = A::Sub(A::Mul(e1[2], e2[0]), A::Mul(e2[2], e1[0]));
    r.n[2] = A::Sub(A::Mul(e2[1], e1[0]), A::Mul(e1[1], e2[0]));
    r.length = std::sqrt(A::Add(A::Add(A::Mul(r.n[0], r.n[0]), A::Mul(r.n[1], r.n[1])), A::Mul(r.n[2], r.n[2])));
    r.degenerate = r.length < kDegenerateLength;
    // A degenerate facet still gets its unit normal when it has one.
    if (!r.degenerate || r.length > 0.0)
        for (double& component : r.n) {
            component = A::Div(component, r.length);
            if (std::fabs(component) < kTiny)
                component = 0.0;
        }
    return r;
}

// NaNs arise only from corners that hold a NaN or an infinity; every other
// facet takes the plain arithmetic.
static CornerNormal FromCorners(const float e[kExpandedSize])
{
    for (int k = 3; k < kExpandedSize; ++k)
        if (!std::isfinite(e[k]))
            return FromCornersWith<CarefulArithmetic>(e);
    return FromCornersWith<PlainArithmetic>(e);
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
