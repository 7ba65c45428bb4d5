// Packs an STL file into name.zyp beside it, then reads the .zyp file back
// and prints the size of its mesh.
#include <zyntrax/zyntrax.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zyntrax_example part.stl\n");
        return 2;
    }
    const std::string stl = argv[1];
    const std::string zyp = stl.substr(0, stl.rfind('.')) + ".zyp";

    zyntrax::Mesh mesh;
    zyntrax::Result r = zyntrax::ReadStl(stl, &mesh);
    if (r)
        r = zyntrax::PackMeshToFile(mesh, zyp);
    if (r)
        r = zyntrax::ReadZyp(zyp, &mesh);
    if (!r) {
        std::fprintf(stderr, "zyntrax_example: %s\n", r.message.c_str());
        return r.exitCode;
    }
    std::printf("%s: %zu vertices, %zu facets, header \"%s\"\n", zyp.c_str(), mesh.VertexCount(),
                mesh.FacetCount(), mesh.header.c_str());
    return 0;
}
