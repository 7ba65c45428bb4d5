#include "bench/bench_meshes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace bench {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMajorRadius = 10.0;
constexpr double kMinorRadius = 3.0;
constexpr size_t kRecordSize = 50;

// splitmix64: a fixed sequence on every system.
struct Random {
    uint64_t state;
    uint64_t Next()
    {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in 0 .. bound-1, without modulo bias.
    uint64_t Below(uint64_t bound)
    {
        const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
        uint64_t r;
        do
            r = Next();
        while (r >= limit);
        return r % bound;
    }
    // Uniform in [0, 1) with 53 bits.
    double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
};

// Sine and cosine by their power series for |a| <= pi; 20 terms leave an
// error far below the float rounding of the coordinates.
void SinCos(double a, double* s, double* c)
{
    double term = a;  // a^(2k+1) / (2k+1)!
    double sum = 0.0;
    for (int k = 0; k < 20; ++k) {
        sum += term;
        term = -term * a * a / double((2 * k + 2) * (2 * k + 3));
    }
    *s = sum;
    term = 1.0;  // a^(2k) / (2k)!
    sum = 0.0;
    for (int k = 0; k < 20; ++k) {
        sum += term;
        term = -term * a * a / double((2 * k + 1) * (2 * k + 2));
    }
    *c = sum;
}

// Unit normal of the corners in winding order (0, 0, 0 when degenerate).
MeshPoint NormalOf(const MeshPoint c[3])
{
    const double ux = double(c[1].x) - c[0].x, uy = double(c[1].y) - c[0].y, uz = double(c[1].z) - c[0].z;
    const double vx = double(c[2].x) - c[0].x, vy = double(c[2].y) - c[0].y, vz = double(c[2].z) - c[0].z;
    const double nx = uy * vz - uz * vy;
    const double ny = uz * vx - ux * vz;
    const double nz = ux * vy - uy * vx;
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (length == 0.0)
        return {0.0f, 0.0f, 0.0f};
    return {float(nx / length), float(ny / length), float(nz / length)};
}

MeshTriangle Make(const MeshPoint& a, const MeshPoint& b, const MeshPoint& c)
{
    MeshTriangle t;
    t.corner[0] = a;
    t.corner[1] = b;
    t.corner[2] = c;
    t.normal = NormalOf(t.corner);
    return t;
}

// Rows run around the torus' axis, columns around its tube. Between grid
// rows i (top, t) and i + 1 (bottom, u) a row of quads is the strip
//   (t_j, u_j, t_j+1), (u_j, u_j+1, t_j+1), (t_j+1, u_j+1, t_j+2), ...
// whose neighbours share u_j-t_j+1, then t_j+1-u_j+1, ... in opposite
// directions; corner 0 of each facet is the corner the next facet lacks.
// Corners at growing row and column angles wind outward.
std::vector<MeshTriangle> StripMesh(int64_t wanted)
{
    const int64_t half = (wanted + 1) / 2;
    int64_t columns = 3;
    while (columns * columns < half)
        ++columns;
    int64_t rows = (half + columns - 1) / columns;
    if (rows < 3)
        rows = 3;
    std::vector<MeshPoint> grid(size_t(rows * columns));
    for (int64_t i = 0; i < rows; ++i) {
        double sp, cp;
        SinCos(2.0 * kPi * double(i) / double(rows) - kPi, &sp, &cp);
        for (int64_t j = 0; j < columns; ++j) {
            double st, ct;
            SinCos(2.0 * kPi * double(j) / double(columns) - kPi, &st, &ct);
            const double ring = kMajorRadius + kMinorRadius * ct;
            grid[size_t(i * columns + j)] = {float(ring * cp), float(ring * sp), float(kMinorRadius * st)};
        }
    }
    auto at = [&](int64_t i, int64_t j) { return grid[size_t((i % rows) * columns + j % columns)]; };
    std::vector<MeshTriangle> mesh;
    mesh.reserve(size_t(2 * rows * columns));
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < columns; ++j) {
            mesh.push_back(Make(at(i, j), at(i + 1, j), at(i, j + 1)));
            mesh.push_back(Make(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)));
        }
    return mesh;
}

// Fisher-Yates with the generator above.
void Shuffle(std::vector<MeshTriangle>* mesh)
{
    Random random{0x5A17C0DEull};
    for (size_t i = mesh->size(); i > 1; --i)
        std::swap((*mesh)[i - 1], (*mesh)[size_t(random.Below(i))]);
}

// Each triangle sits in a unit cell of its own of a cubic grid, its corners
// jittered within disjoint parts of the cell: no two corners of the mesh are
// equal, and the coordinates use all bits of their mantissas.
std::vector<MeshTriangle> SoupMesh(int64_t n)
{
    int64_t side = 1;
    while (side * side * side < n)
        ++side;
    Random random{0x50u};
    auto jitter = [&]() { return 0.05 + 0.25 * random.Unit(); };
    std::vector<MeshTriangle> mesh;
    mesh.reserve(size_t(n));
    for (int64_t k = 0; k < n; ++k) {
        const double x = double(k % side), y = double((k / side) % side), z = double(k / (side * side));
        const MeshPoint a = {float(x + jitter()), float(y + jitter()), float(z + jitter())};
        const MeshPoint b = {float(x + 0.5 + jitter()), float(y + jitter()), float(z + jitter())};
        const MeshPoint c = {float(x + jitter()), float(y + 0.5 + jitter()), float(z + 0.5 * jitter())};
        mesh.push_back(Make(a, b, c));
    }
    return mesh;
}

void PutLe32(uint8_t* p, uint32_t w)
{
    for (int k = 0; k < 4; ++k)
        p[k] = uint8_t(w >> (8 * k));
}

void PutPoint(uint8_t* p, const MeshPoint& point)
{
    const float xyz[3] = {point.x, point.y, point.z};
    for (int k = 0; k < 3; ++k) {
        uint32_t w;
        memcpy(&w, &xyz[k], 4);
        PutLe32(p + 4 * k, w);
    }
}

void PutRecord(uint8_t* record, const MeshTriangle& t)
{
    PutPoint(record, t.normal);
    for (int k = 0; k < 3; ++k)
        PutPoint(record + 12 + 12 * k, t.corner[k]);
    record[48] = 0;
    record[49] = 0;
}

}  // namespace

std::vector<MeshTriangle> MakeMesh(const std::string& kind, int64_t facets)
{
    if (kind == "strip")
        return StripMesh(facets);
    if (kind == "shuffled") {
        std::vector<MeshTriangle> mesh = StripMesh(facets);
        Shuffle(&mesh);
        return mesh;
    }
    if (kind == "soup")
        return SoupMesh(facets);
    return {};
}

std::vector<uint8_t> BinaryRecords(const std::vector<MeshTriangle>& mesh)
{
    std::vector<uint8_t> records(mesh.size() * kRecordSize);
    for (size_t i = 0; i < mesh.size(); ++i)
        PutRecord(records.data() + i * kRecordSize, mesh[i]);
    return records;
}

bool WriteBinaryMesh(FILE* out, const std::vector<MeshTriangle>& mesh, const std::string& kind)
{
    // The header must not begin with "solid", or readers would take it for text.
    uint8_t head[84] = {};
    snprintf(reinterpret_cast<char*>(head), 80, "zyntrax bench %s mesh, %zu facets", kind.c_str(), mesh.size());
    PutLe32(head + 80, uint32_t(mesh.size()));
    if (fwrite(head, 1, sizeof head, out) != sizeof head)
        return false;
    constexpr size_t kBlock = 1 << 14;
    std::vector<uint8_t> block(kBlock * kRecordSize);
    for (size_t i = 0; i < mesh.size(); i += kBlock) {
        const size_t n = std::min(kBlock, mesh.size() - i);
        for (size_t r = 0; r < n; ++r)
            PutRecord(block.data() + r * kRecordSize, mesh[i + r]);
        if (fwrite(block.data(), kRecordSize, n, out) != n)
            return false;
    }
    return true;
}

bool WriteAsciiMesh(FILE* out, const std::vector<MeshTriangle>& mesh, const std::string& kind)
{
    fprintf(out, "solid %s\n", kind.c_str());
    for (const MeshTriangle& t : mesh) {
        fprintf(out, "  facet normal %e %e %e\n    outer loop\n", double(t.normal.x), double(t.normal.y),
                double(t.normal.z));
        for (const MeshPoint& c : t.corner)
            fprintf(out, "      vertex %e %e %e\n", double(c.x), double(c.y), double(c.z));
        fprintf(out, "    endloop\n  endfacet\n");
    }
    fprintf(out, "endsolid %s\n", kind.c_str());
    return ferror(out) == 0;
}

std::string AsciiText(const std::vector<MeshTriangle>& mesh, const std::string& kind)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    if (out == nullptr)
        return {};
    WriteAsciiMesh(out, mesh, kind);
    fclose(out);
    std::string text(data, size);
    free(data);
    return text;
}

}  // namespace bench
