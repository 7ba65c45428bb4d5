// The extension _zyntrax: the library's calls on numpy arrays, with the
// interpreter's lock released while they work. The package zyntrax
// (zyntrax/__init__.py) is its interface: every call here returns the
// status (exit code, kind, message, file name, errno, console text) for the
// package to raise or return, and then its output. A file name holding a zero
// byte raises ValueError here: the C library would cut it short.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zyntrax/zyntrax.h"

namespace py = pybind11;

namespace {

py::tuple Status(const zyntrax::Result& r)
{
    return py::make_tuple(r.exitCode, int(r.status), py::bytes(r.message), py::bytes(r.fileName), r.systemError,
                          py::bytes(r.console));
}

// The names of zyntrax::Status, in the order of their values.
const char* const kStatusNames[] = {"OK",     "NOT_FOUND", "CANNOT_READ",       "CANNOT_WRITE", "NOT_ZYP", "OLD_METHOD",
                                    "UNKNOWN_METHOD", "DAMAGED", "TOO_MANY_VERTICES", "NO_MEMORY",    "REFUSED"};
static_assert(sizeof kStatusNames / sizeof kStatusNames[0] == size_t(zyntrax::Status::kRefused) + 1,
              "a name for every Status");

void Checked(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        throw py::value_error("a file name must not hold a zero byte");
}

// An array of rows of three that owns the vector's memory: no copy.
template <class T>
py::array_t<T> Adopt(std::vector<T>* values)
{
    auto* owned = new std::vector<T>(std::move(*values));
    const py::capsule release(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    const py::ssize_t rows = py::ssize_t(owned->size() / 3);
    return py::array_t<T>({rows, py::ssize_t(3)}, owned->data(), release);
}

template <class T>
using Rows = py::array_t<T, py::array::c_style | py::array::forcecast>;

template <class T>
std::vector<T> Copy(const Rows<T>& a)
{
    return std::vector<T>(a.data(), a.data() + a.size());
}

py::tuple Load(const std::string& path, int threads)
{
    zyntrax::Mesh mesh;
    Checked(path);
    zyntrax::Result r;
    {
        const py::gil_scoped_release unlocked;
        r = zyntrax::ReadZyp(path, &mesh, threads);
    }
    return py::make_tuple(Status(r), Adopt(&mesh.vertices), Adopt(&mesh.faces), py::bytes(mesh.header));
}

// An STL file read and welded as a pack reads it: the mesh a pack of it stores.
py::tuple ReadStl(const std::string& path, int threads)
{
    zyntrax::Mesh mesh;
    zyntrax::Result r;
    {
        const py::gil_scoped_release unlocked;
        r = zyntrax::ReadStl(path, &mesh, threads);
    }
    return py::make_tuple(Status(r), Adopt(&mesh.vertices), Adopt(&mesh.faces), py::bytes(mesh.header));
}

py::tuple Save(const std::string& path, const Rows<float>& vertices, const Rows<uint32_t>& faces,
               const std::string& header, int threads)
{
    Checked(path);
    zyntrax::Mesh mesh;
    mesh.vertices = Copy(vertices);
    mesh.faces = Copy(faces);
    mesh.header = header;
    zyntrax::Result r;
    {
        const py::gil_scoped_release unlocked;
        r = zyntrax::PackMeshToFile(mesh, path, threads);
    }
    return Status(r);
}

py::tuple SaveTriangles(const std::string& path, const Rows<float>& triangles, const std::string& header,
                        int threads)
{
    Checked(path);
    // The array stays alive through the call: its caller holds it.
    const float* soup = triangles.data();
    const size_t nFacets = size_t(triangles.size()) / 9;
    zyntrax::Result r;
    {
        const py::gil_scoped_release unlocked;
        zyntrax::Mesh mesh;
        r = zyntrax::MeshFromTriangles(soup, nFacets, &mesh, threads);
        if (r) {
            mesh.header = header;
            r = zyntrax::PackMeshToFile(mesh, path, threads);
        }
    }
    return Status(r);
}

template <zyntrax::Result (*Run)(const std::string&, const std::string&, int)>
py::tuple RunFiles(const std::string& input, const std::string& output, int threads)
{
    Checked(input);
    Checked(output);
    zyntrax::Result r;
    {
        const py::gil_scoped_release unlocked;
        r = Run(input, output, threads);
    }
    return Status(r);
}

}  // namespace

PYBIND11_MODULE(_zyntrax, m)
{
    m.attr("__version__") = zyntrax::Version();
    py::tuple names(sizeof kStatusNames / sizeof kStatusNames[0]);
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = py::str(kStatusNames[i]);
    m.attr("status_names") = names;
    m.def("load", Load, py::arg("path"), py::arg("threads"));
    m.def("read_stl", ReadStl, py::arg("path"), py::arg("threads"));
    m.def("save", Save, py::arg("path"), py::arg("vertices"), py::arg("faces"), py::arg("header"),
          py::arg("threads"));
    m.def("save_triangles", SaveTriangles, py::arg("path"), py::arg("triangles"), py::arg("header"),
          py::arg("threads"));
    m.def("pack", RunFiles<zyntrax::PackStlFile>, py::arg("stl_path"), py::arg("zyp_path"), py::arg("threads"));
    m.def("unpack", RunFiles<zyntrax::UnpackZypFile>, py::arg("zyp_path"), py::arg("stl_path"), py::arg("threads"));
}
