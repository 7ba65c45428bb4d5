/*
 * Computes on vertices and 4 x 4 matrices without keeping state between calls. Components worked
 * out in double are narrowed in one helper, and several in-place operations just store what their
 * value-returning twin computes. The matrix builders start from an identity and overwrite a few
 * entries; products chain them, and applying the result to a point divides by the weight unless
 * that is 1.
 */
#include "mesh/geometry.h"

#include <cmath>
#include <cstring>

// The one zero that every cleared vector takes.
static const float kZero = 0.0f;

static float ToFloat(double value)
{
    return static_cast<float>(value);
}

void SetZero(Vertex* v)
{
    v->x = kZero;
    v->y = kZero;
    v->z = kZero;
}

double Dot(const Vertex& a, const Vertex& b)
{
    // The product of two floats is exact in double, so only the two additions round.
    return (double(a.x) * b.x + double(a.y) * b.y) + double(a.z) * b.z;
}

// Sum is complete before *a is written, so a and b may be the same vertex.
void AddTo(Vertex* a, const Vertex& b)
{
    *a = Sum(*a, b);
}

void MultiplyBy(Vertex* a, const Vertex& b)
{
    *a = Product(*a, b);
}

void ScaleBy(Vertex* v, double s)
{
    v->x = ToFloat(v->x * s);
    v->y = ToFloat(v->y * s);
    v->z = ToFloat(v->z * s);
}

void DivideBy(Vertex* v, double s)
{
    *v = Quotient(*v, s);
}

Vertex Sum(const Vertex& a, const Vertex& b)
{
    return {ToFloat(double(a.x) + b.x), ToFloat(double(a.y) + b.y), ToFloat(double(a.z) + b.z)};
}

Vertex Difference(const Vertex& a, const Vertex& b)
{
    return {ToFloat(double(a.x) - b.x), ToFloat(double(a.y) - b.y), ToFloat(double(a.z) - b.z)};
}

Vertex Product(const Vertex& a, const Vertex& b)
{
    return {ToFloat(double(a.x) * b.x), ToFloat(double(a.y) * b.y), ToFloat(double(a.z) * b.z)};
}

Vertex Quotient(const Vertex& v, double s)
{
    return {ToFloat(v.x / s), ToFloat(v.y / s), ToFloat(v.z / s)};
}

// Flips the sign bit, so that 0.0 becomes -0.0 and a NaN keeps its payload.
static float FlipSign(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    bits ^= 0x80000000u;
    memcpy(&value, &bits, 4);
    return value;
}

Vertex Negated(const Vertex& v)
{
    return {FlipSign(v.x), FlipSign(v.y), FlipSign(v.z)};
}

void SetDiagonal(Matrix4d* m, double s)
{
    for (auto& row : m->m)
        for (double& value : row)
            value = 0.0;
    m->m[0][0] = s;
    m->m[1][1] = s;
    m->m[2][2] = s;
    // The weight stays 1 whatever s is; if it were s too, TransformPoint would divide the scale
    // out again.
    m->m[3][3] = 1.0;
}

static Matrix4d Identity()
{
    Matrix4d m;
    SetDiagonal(&m, 1.0);
    return m;
}

Matrix4d ScaleMatrix(const Vertex& v)
{
    Matrix4d m = Identity();
    m.m[0][0] = v.x;
    m.m[1][1] = v.y;
    m.m[2][2] = v.z;
    return m;
}

Matrix4d TranslationMatrix(const Vertex& v)
{
    Matrix4d m = Identity();
    m.m[3][0] = v.x;
    m.m[3][1] = v.y;
    m.m[3][2] = v.z;
    return m;
}

// Builds a rotation in the plane of axes a and b: M[a][a] = M[b][b] = cos,
// M[a][b] = sin, M[b][a] = -sin.
static Matrix4d Rotation(double angle, int a, int b)
{
    // Row a is the image of axis a, so a positive angle (radians) turns axis a towards axis b:
    // RotationZ(pi / 2) takes (1, 0, 0) to about (0, 1, 0).
    const double sine = std::sin(angle);
    const double cosine = std::cos(angle);
    Matrix4d m = Identity();
    m.m[a][a] = cosine;
    m.m[a][b] = sine;
    m.m[b][a] = -sine;
    m.m[b][b] = cosine;
    return m;
}

Matrix4d RotationX(double angle)
{
    return Rotation(angle, 1, 2);
}

Matrix4d RotationY(double angle)
{
    return Rotation(angle, 0, 2);
}

Matrix4d RotationZ(double angle)
{
    return Rotation(angle, 0, 1);
}

// Points are rows, so the product applies a first and then b.
Matrix4d MatrixProduct(const Matrix4d& a, const Matrix4d& b)
{
    Matrix4d r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[i][k] * b.m[k][j];
            r.m[i][j] = sum;
        }
    }
    return r;
}

// Scales the weight column too, so a factor of 2 doubles a point's coordinates and its weight, and
// TransformPoint cancels it.
Matrix4d MatrixScale(const Matrix4d& m, double s)
{
    Matrix4d r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = m.m[i][j] * s;
    return r;
}

// Divides each identity row by the matching diagonal entry: diagonal (2, 4, 5, 1) gives (0.5,
// 0.25, 0.2, 1). Off-diagonal entries of a do not affect the result.
Matrix4d DiagonalInverse(const Matrix4d& a)
{
    Matrix4d r = Identity();
    Matrix4d t = a;
    for (int i = 0; i < 4; ++i) {
        const double pivot = t.m[i][i];
        if (pivot == 1.0)
            continue;
        for (int c = 0; c < 4; ++c) {
            r.m[i][c] /= pivot;
            t.m[i][c] /= pivot;
        }
    }
    return r;
}

Vertex TransformPoint(const Matrix4d& m, const Vertex& p)
{
    double out[4];
    for (int c = 0; c < 4; ++c)
        out[c] = (double(p.x) * m.m[0][c] + double(p.y) * m.m[1][c] + double(p.z) * m.m[2][c]) + m.m[3][c];
    Vertex result = {ToFloat(out[0]), ToFloat(out[1]), ToFloat(out[2])};
    // The coordinates are already rounded to float here, and the division rounds them once more.
    if (out[3] != 1.0)
        DivideBy(&result, ToFloat(out[3]));
    return result;
}
