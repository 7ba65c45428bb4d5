/*
 * Checks the matrix and vertex arithmetic against results worked out by hand. Matrices are
 * compared element by element in double, vertices by the bit patterns of their floats, so the sign
 * of a zero and the place where a double is rounded to float both count. Only the rotated points
 * get a tolerance. The expected values fix the row vector convention: a point multiplies a matrix
 * from the left, and translation sits in the last row.
 */
#include "mesh/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "tests/support/byte_layout.h"

namespace {

// Exact comparison without a tolerance. A -0.0 still equals 0, which the scaling by -2.0 further
// down relies on, since its zero elements turn negative.
void ExpectMatrix(const Matrix4d& m, const double (&expected)[4][4])
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(m.m[r][c], expected[r][c]) << r << "," << c;
}

// Comparing bits tells -0.0f from 0.0f, and would also let a NaN match itself, which == never
// does.
void ExpectBits(const Vertex& v, float x, float y, float z)
{
    EXPECT_EQ(test::Bits(v.x), test::Bits(x));
    EXPECT_EQ(test::Bits(v.y), test::Bits(y));
    EXPECT_EQ(test::Bits(v.z), test::Bits(z));
}

Matrix4d Filled(double value)
{
    Matrix4d m;
    for (auto& row : m.m)
        for (double& x : row)
            x = value;
    return m;
}

}  // namespace

TEST(Geometry, SetDiagonalClearsEverythingElse)
{
    // Every element starts as 7.5, so one that SetDiagonal left unwritten would show up. The
    // corner [3][3] must become 1, not the diagonal value.
    Matrix4d m = Filled(7.5);
    SetDiagonal(&m, 2.0);
    ExpectMatrix(m, {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}});
    SetDiagonal(&m, 1.0);
    ExpectMatrix(m, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});

    // Multiplying by zero would keep the NaN and the minus sign of -0.0f; only plain assignment
    // gives three positive zeros.
    Vertex v = {-0.0f, 3, std::nanf("")};
    SetZero(&v);
    ExpectBits(v, 0.0f, 0.0f, 0.0f);
}

TEST(Geometry, RotationsByAQuarterTurn)
{
    const double quarter = std::numbers::pi / 2;
    struct Case {
        Matrix4d m;
        Vertex in, out;
    };
    const Case cases[] = {
        {RotationZ(quarter), {1, 0, 0}, {0, 1, 0}},
        {RotationX(quarter), {0, 1, 0}, {0, 0, 1}},
        {RotationY(quarter), {1, 0, 0}, {0, 0, 1}},
        {RotationZ(quarter), {0, 2, 0}, {-2, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.out.x << " " << c.out.y << " " << c.out.z);
        const Vertex p = TransformPoint(c.m, c.in);
        // The cosine of the double nearest to pi/2 is about 6e-17 rather than 0, so the points
        // cannot match exactly.
        EXPECT_NEAR(p.x, c.out.x, 1e-7);
        EXPECT_NEAR(p.y, c.out.y, 1e-7);
        EXPECT_NEAR(p.z, c.out.z, 1e-7);
    }
    // Row vectors: sine sits above the diagonal.
    const Matrix4d z = RotationZ(quarter);
    EXPECT_EQ(z.m[0][1], std::sin(quarter));
    EXPECT_EQ(z.m[1][0], -std::sin(quarter));
    EXPECT_EQ(z.m[0][0], std::cos(quarter));
    EXPECT_EQ(z.m[2][2], 1.0);
    EXPECT_EQ(z.m[3][3], 1.0);
}

TEST(Geometry, TranslationScaleAndProductOrder)
{
    const Matrix4d t = TranslationMatrix({1, 2, 3});
    ExpectMatrix(t, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}});
    ExpectBits(TransformPoint(t, {0, 0, 0}), 1, 2, 3);
    ExpectBits(TransformPoint(t, {-1, 0.1f, -3}), 0, float(double(0.1f) + 2.0), 0);

    const Matrix4d s = ScaleMatrix({2, 4, 0.5f});
    ExpectMatrix(s, {{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0, 1}});
    // Scale first, then translate, when the point multiplies from the left.
    ExpectBits(TransformPoint(MatrixProduct(s, t), {1, 1, 1}), 3, 6, 3.5f);
    // The other order translates first: (1 + 1) * 2 = 4, (1 + 2) * 4 = 12, (1 + 3) * 0.5 = 2.
    ExpectBits(TransformPoint(MatrixProduct(t, s), {1, 1, 1}), 4, 12, 2);

    // A weight other than 1 divides the point.
    Matrix4d h = MatrixScale(t, 1.0);
    h.m[3][3] = 2.0;
    // The weight comes out as 2, so the x result is (3 + 1) / 2 = 2.
    ExpectBits(TransformPoint(h, {3, 4, 5}), 2, 3, 4);
    // MatrixScale multiplies the translation row and the corner as well, unlike ScaleMatrix, which
    // leaves the corner at 1.
    ExpectMatrix(MatrixScale(t, -2.0), {{-2, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, -2, 0}, {-2, -4, -6, -2}});
}

TEST(Geometry, DiagonalInverseUsesOnlyTheDiagonal)
{
    const double expected[4][4] = {{0.5, 0, 0, 0}, {0, 0.25, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}};
    ExpectMatrix(DiagonalInverse(ScaleMatrix({2, 4, 0.5f})), expected);
    ExpectMatrix(DiagonalInverse(ScaleMatrix({0.5f, 0.25f, 2})), {{2, 0, 0, 0}, {0, 4, 0, 0}, {0, 0, 0.5, 0}, {0, 0, 0, 1}});
    // The product keeps the diagonal 2, 4, 0.5 and has 5, 6, 7 in its last row; neither that row
    // nor the 9 may affect the result.
    Matrix4d busy = MatrixProduct(ScaleMatrix({2, 4, 0.5f}), TranslationMatrix({5, 6, 7}));
    busy.m[0][3] = 9;
    ExpectMatrix(DiagonalInverse(busy), expected);
    ExpectMatrix(DiagonalInverse(TranslationMatrix({5, 6, 7})), {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
}

TEST(Geometry, NegatedFlipsTheSignBit)
{
    ExpectBits(Negated({0, 1, -2}), -0.0f, -1, 2);
    // 5e-45f is a subnormal, so flushing small values to zero would fail here.
    ExpectBits(Negated({-0.0f, INFINITY, 5e-45f}), 0.0f, -INFINITY, -5e-45f);
    uint32_t nanBits = 0x7FC01234u;
    float nan;
    memcpy(&nan, &nanBits, 4);
    // Only the top bit changes, 0x7F to 0xFF; the NaN's payload 0x1234 stays.
    EXPECT_EQ(test::Bits(Negated({nan, 0, 0}).x), 0xFFC01234u);
}

TEST(Geometry, DotSumsXYFirstInDouble)
{
    const float tiny = std::ldexp(1.0f, -30);
    // (1 - 1) + 2^-60: any other order loses the small term.
    EXPECT_EQ(Dot({1, 1, tiny}, {1, -1, tiny}), std::ldexp(1.0, -60));
    // Not rounded to float: 1 + 2^-30 needs 31 bits.
    EXPECT_EQ(Dot({1, 1, 0}, {1, tiny, 0}), 1.0 + std::ldexp(1.0, -30));
}

TEST(Geometry, VectorArithmeticRoundsOnceToFloat)
{
    const Vertex a = {1, 2, 3};
    const Vertex b = {0.5f, -4, 0.25f};
    ExpectBits(Sum(a, b), 1.5f, -2, 3.25f);
    ExpectBits(Difference(a, b), 0.5f, 6, 2.75f);
    ExpectBits(Product(a, b), 0.5f, -8, 0.75f);
    ExpectBits(Quotient(a, 4.0), 0.25f, 0.5f, 0.75f);
    // The divisor is a double: 1 / 3 is rounded once, from double.
    ExpectBits(Quotient({1, 1, 1}, 3.0), float(1.0 / 3.0), float(1.0 / 3.0), float(1.0 / 3.0));

    // The in-place calls run on from each other, so each expected value builds on the one before:
    // x goes 1, 1.5, 3, 1.5, -0.75.
    Vertex v = a;
    AddTo(&v, b);
    ExpectBits(v, 1.5f, -2, 3.25f);
    MultiplyBy(&v, {2, 2, 4});
    ExpectBits(v, 3, -4, 13);
    ScaleBy(&v, 0.5);
    ExpectBits(v, 1.5f, -2, 6.5f);
    DivideBy(&v, -2.0);
    ExpectBits(v, -0.75f, 1, -3.25f);
    // 2^24 + 1 is no float; the double sum rounds it to even.
    ExpectBits(Sum({16777216.0f, 0, 0}, {1, 0, 0}), 16777216.0f, 0, 0);
}
