// The bytes a mesh takes in meshoptimizer's vertex and index codecs followed
// by zstd, the usual lossless pipeline of the mesh codecs the packed file is
// compared with: the vertex table and the corner indices of a .zyp file (in
// the file's order, so nothing is lost), each encoded and then compressed.
//
//   meshopt_size FILE.zyp [LEVEL...]
//
// Prints one line per zstd level (default 19): "LEVEL BYTES".
#include <meshoptimizer.h>
#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zyntrax/zyntrax.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: meshopt_size FILE.zyp [LEVEL...]\n");
        return 2;
    }
    zyntrax::Mesh mesh;
    const zyntrax::Result read = zyntrax::ReadZyp(argv[1], &mesh);
    if (!read) {
        fprintf(stderr, "meshopt_size: %s\n", read.message.c_str());
        return 1;
    }
    const size_t nVertex = mesh.VertexCount();
    std::vector<unsigned char> vertices(meshopt_encodeVertexBufferBound(nVertex, 12));
    vertices.resize(meshopt_encodeVertexBuffer(vertices.data(), vertices.size(), mesh.vertices.data(), nVertex, 12));
    std::vector<unsigned char> indices(meshopt_encodeIndexBufferBound(mesh.faces.size(), nVertex));
    indices.resize(meshopt_encodeIndexBuffer(indices.data(), indices.size(), mesh.faces.data(), mesh.faces.size()));
    std::string both(vertices.begin(), vertices.end());
    both.append(indices.begin(), indices.end());
    std::vector<int> levels;
    for (int k = 2; k < argc; ++k)
        levels.push_back(atoi(argv[k]));
    if (levels.empty())
        levels.push_back(19);
    std::vector<char> out(ZSTD_compressBound(both.size()));
    for (const int level : levels) {
        const size_t n = ZSTD_compress(out.data(), out.size(), both.data(), both.size(), level);
        if (ZSTD_isError(n))
            return 1;
        printf("%d %zu\n", level, n);
    }
    return 0;
}
