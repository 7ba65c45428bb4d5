// Three-float vectors and 4 x 4 double matrices: the transform state of a mesh.
//
// Vector arithmetic is done in double and rounded to float when stored.
// Points are row vectors multiplied from the left, (x, y, z, 1) x M, so a
// translation sits in row 3 and the homogeneous weight in column 3.
#pragma once

#include <cstdint>

struct Vertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// A point with a homogeneous weight.
struct Vertex4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;
};

// 16 values stored row after row: m[row][column].
struct Matrix4d {
    double m[4][4];
};

void SetZero(Vertex* v);
double Dot(const Vertex& a, const Vertex& b);
void AddTo(Vertex* a, const Vertex& b);
void MultiplyBy(Vertex* a, const Vertex& b);
void ScaleBy(Vertex* v, double s);
void DivideBy(Vertex* v, double s);
Vertex Sum(const Vertex& a, const Vertex& b);
Vertex Difference(const Vertex& a, const Vertex& b);
Vertex Product(const Vertex& a, const Vertex& b);
Vertex Quotient(const Vertex& v, double s);
Vertex Negated(const Vertex& v);

void SetDiagonal(Matrix4d* m, double s);
Matrix4d ScaleMatrix(const Vertex& v);
Matrix4d TranslationMatrix(const Vertex& v);
Matrix4d RotationX(double angle);
Matrix4d RotationY(double angle);
Matrix4d RotationZ(double angle);
Matrix4d MatrixProduct(const Matrix4d& a, const Matrix4d& b);
Matrix4d MatrixScale(const Matrix4d& m, double s);
Matrix4d DiagonalInverse(const Matrix4d& a);
Vertex TransformPoint(const Matrix4d& m, const Vertex& p);
