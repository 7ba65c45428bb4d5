// Writes a deterministic benchmark mesh (kinds: bench/bench_meshes.h).
//
//   make_mesh <strip|shuffled|soup> <facets> <out.stl> [ascii]
//
// facets is a number, optionally with K (x 1000) or M (x 1000000). The file is
// binary STL, or ASCII STL with "%e" numbers when "ascii" is given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_meshes.h"

static int Usage()
{
    fprintf(stderr,
            "usage: make_mesh <strip|shuffled|soup> <facets> <out.stl> [ascii]\n"
            "  facets: a number, optionally with K (x1000) or M (x1000000)\n");
    return 2;
}

// "1M" -> 1000000, "250K" -> 250000, "1234" -> 1234; -1 when malformed.
static int64_t ParseCount(const char* text)
{
    char* end = nullptr;
    const long long value = strtoll(text, &end, 10);
    if (end == text || value <= 0)
        return -1;
    int64_t scale = 1;
    if (*end == 'K' || *end == 'k') {
        scale = 1000;
        ++end;
    } else if (*end == 'M' || *end == 'm') {
        scale = 1000000;
        ++end;
    }
    if (*end != '\0')
        return -1;
    return int64_t(value) * scale;
}

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5)
        return Usage();
    const std::string kind = argv[1];
    const int64_t n = ParseCount(argv[2]);
    const bool ascii = argc == 5;
    // A binary STL count has 32 bits; far below that the memory runs out.
    if (n <= 0 || n > 400000000 || (ascii && strcmp(argv[4], "ascii") != 0))
        return Usage();
    const std::vector<bench::MeshTriangle> mesh = bench::MakeMesh(kind, n);
    if (mesh.empty())
        return Usage();
    FILE* out = fopen(argv[3], ascii ? "w" : "wb");
    if (out == nullptr) {
        perror(argv[3]);
        return 1;
    }
    static char buffer[1 << 20];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);
    const bool written = ascii ? bench::WriteAsciiMesh(out, mesh, kind) : bench::WriteBinaryMesh(out, mesh, kind);
    if (fclose(out) != 0 || !written) {
        fprintf(stderr, "make_mesh: cannot write %s\n", argv[3]);
        return 1;
    }
    printf("%s: %zu facets (%s, %s)\n", argv[3], mesh.size(), kind.c_str(), ascii ? "ascii" : "binary");
    return 0;
}
