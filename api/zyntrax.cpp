// The library's calls, on the same code as the command-line program: every
// call runs with a console of its own that collects what the program would
// print, on models of its own, and catches running out of memory.
#include "zyntrax/zyntrax.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/console.h"
#include "common/parallel.h"
#include "common/report_error.h"
#include "common/stl_format.h"
#include "driver/command_line.h"
#include "driver/runs.h"
#include "mesh/stl_model.h"
#include "mesh/weld.h"
#include "packed/decoder.h"
#include "packed/facet_normal.h"
#include "packed/packer.h"
#include "packed/read_back.h"
#include "packed/unpack_stream.h"
#include "packed/unpacker.h"
#include "stl/stl_reader.h"

namespace zyntrax {
namespace {

// Collects the console text of a call, from every thread it starts, and the
// last message of the error table.
class Collector final : public ConsoleSink {
public:
    void Write(const char* text, size_t n) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        text_.append(text, n);
    }
    void Flush() override {}
    void Reported(const char* message, const char* text) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        message_ = std::string(message) + text;
    }
    std::string TakeText() { return std::move(text_); }
    std::string TakeMessage() { return std::move(message_); }

private:
    std::mutex lock_;
    std::string text_;
    std::string message_;
};

int32_t ThreadsOf(int threads)
{
    return threads > 0 ? int32_t(threads) : AvailableCpus();
}

// Runs work, which returns the program's exit code for it, with a console of
// its own.
template <class Work>
Result Call(Work work)
{
    Collector collector;
    Result result;
    {
        const ScopedConsole console(&collector);
        try {
            result.exitCode = work();
        } catch (const std::bad_alloc&) {
            ReportError(kMsgNoMemory, nullptr);
            result.exitCode = kExitFailure;
        }
    }
    result.ok = result.exitCode == kExitOk;
    result.console = collector.TakeText();
    if (!result.ok)
        result.message = collector.TakeMessage();
    return result;
}

void ToMesh(const StlModel& model, Mesh* mesh)
{
    mesh->vertices.resize(size_t(model.nVertex) * 3);
    if (model.nVertex > 0)
        memcpy(mesh->vertices.data(), model.v, size_t(model.nVertex) * sizeof(Vertex));
    mesh->faces.resize(size_t(model.nFacet) * 3);
    for (int32_t i = 0; i < model.nFacet; ++i)
        for (int c = 0; c < 3; ++c)
            mesh->faces[size_t(i) * 3 + size_t(c)] = uint32_t(model.f[i].iVertex[c] & kIndexMask);
    mesh->header.assign(model.header, strnlen(model.header, kStlHeaderSize));
}

// A packed file read whole: its vertices and corners straight into mesh.
int DecodeInto(const PackedFile& file, Mesh* mesh)
{
    const Decoder d = MakeDecoder(file.data, file.size, file.header);
    mesh->vertices.resize(size_t(d.nVertices) * 3);
    DecodeVertices(file.data + kPackHeaderSize, d.nVertices, reinterpret_cast<Vertex*>(mesh->vertices.data()));
    mesh->faces.resize(size_t(d.nFacets) * 3);
    CornerStore corners;
    corners.context = mesh->faces.data();
    corners.store = [](void* context, int32_t first, int32_t n, const int32_t (*idx)[3]) {
        memcpy(static_cast<uint32_t*>(context) + size_t(first) * 3, idx, size_t(n) * sizeof idx[0]);
    };
    int32_t decoded = 0;
    if (DecodeRecords(d, corners, nullptr, 0, &decoded) != kUnpacked)
        return kExitFailure;
    char header[kStlHeaderSize];
    StlHeaderText(file.header, header);
    mesh->header.assign(header, strnlen(header, kStlHeaderSize));
    return kExitOk;
}

// A read-only stream over bytes (an empty one too).
FILE* OpenBytes(const void* data, size_t size)
{
    static const char kNothing = 0;
    return fmemopen(const_cast<void*>(size > 0 ? data : &kNothing), size > 0 ? size : 1, "rb");
}

// Fills a model with a mesh's tables; each facet's stored normal is the one
// a reader computes, so that only the mesh's own defects are counted.
int FromMesh(const Mesh& mesh, StlModel* model)
{
    if (mesh.vertices.size() % 3 != 0 || mesh.faces.size() % 3 != 0 || mesh.VertexCount() > size_t(kMaxVertices) ||
        mesh.FacetCount() > size_t(INT32_MAX - 2)) {
        ReportError(kFileFault, "Too many vertices, or a table that is not whole triples");
        return kExitFailure;
    }
    model->nVertex = int32_t(mesh.VertexCount());
    model->nFacet = int32_t(mesh.FacetCount());
    model->v = static_cast<Vertex*>(AllocateTable((mesh.VertexCount() + 1) * sizeof(Vertex)));
    model->f = static_cast<Facet*>(AllocateTable((mesh.FacetCount() + 1) * sizeof(Facet)));
    if (model->v == nullptr || model->f == nullptr) {
        ReportError(kMsgNoMemory, nullptr);
        return kExitFailure;
    }
    if (model->nVertex > 0)
        memcpy(static_cast<void*>(model->v), mesh.vertices.data(), mesh.VertexCount() * sizeof(Vertex));
    for (int32_t i = 0; i < model->nFacet; ++i) {
        Facet& f = model->f[i];
        for (int c = 0; c < 3; ++c)
            f.iVertex[c] = int32_t(std::min<uint32_t>(mesh.faces[size_t(i) * 3 + size_t(c)], uint32_t(kIndexMask)));
        float e[kExpandedSize] = {};
        if (ExpandFacet(e, f, model->v, model->nVertex) == 0) {
            FacetNormal(e, NormalMode::kSet);
            memcpy(f.normal, e, sizeof f.normal);
        } else {
            memset(f.normal, 0, sizeof f.normal);
        }
    }
    memset(model->header, 0, sizeof model->header);
    memcpy(model->header, mesh.header.data(), std::min(mesh.header.size(), size_t(kStlHeaderSize)));
    return kExitOk;
}

// Nine floats a facet, laid out as binary STL records for the welding.
struct Triangles {
    const float* data;
};

int64_t ReadTriangles(void* context, int64_t first, int64_t n, uint8_t* out)
{
    const float* t = static_cast<Triangles*>(context)->data + first * 9;
    for (int64_t i = 0; i < n; ++i, out += kStlRecordSize, t += 9) {
        StlRecord record = {};
        memcpy(record.vertex, t, sizeof record.vertex);
        EncodeStlRecord(record, out);
    }
    return n;
}

// The readers of streams leave the old method's refusal to the caller, which
// names the file; bytes have no name to give.
int32_t RefuseOldMethod(int32_t read)
{
    if (read == kUnpackOldMethod)
        ReportError(kMsgNone, "Sorry, old pack method");
    return read;
}

int RunWords(const std::string& program, const std::string& input, const std::string& output, int threads)
{
    const char* argv[3] = {program.c_str(), input.c_str(), output.c_str()};
    StlModel source;
    StlModel back;
    return RunCommand(output.empty() ? 2 : 3, argv, ThreadsOf(threads), {&source, &back});
}

}  // namespace

Result ReadZyp(const std::string& path, Mesh* mesh, int threads)
{
    *mesh = Mesh();
    Result r = Call([&] {
        PackedFile file;
        int code = OpenPackedFile(path.c_str(), path.c_str(), &file, ThreadsOf(threads)) == kUnpacked
                       ? DecodeInto(file, mesh)
                       : kExitFailure;
        free(file.data);
        return code;
    });
    if (!r.ok)
        *mesh = Mesh();
    return r;
}

Result ReadZypBytes(const void* data, size_t size, Mesh* mesh, int threads)
{
    *mesh = Mesh();
    Result r = Call([&] {
        FILE* stream = OpenBytes(data, size);
        if (stream == nullptr) {
            ReportError(kMsgNoMemory, nullptr);
            return kExitFailure;
        }
        PackedFile file;
        const int32_t read = RefuseOldMethod(ReadPackedFile(stream, "zyp", &file, ThreadsOf(threads)));
        fclose(stream);
        const int code = read == kUnpacked ? DecodeInto(file, mesh) : kExitFailure;
        free(file.data);
        return code;
    });
    if (!r.ok)
        *mesh = Mesh();
    return r;
}

Result ZypBytesToStl(const void* data, size_t size, std::string* stl, int threads)
{
    stl->clear();
    return Call([&] {
        FILE* stream = OpenBytes(data, size);
        char* bytes = nullptr;
        size_t length = 0;
        FILE* out = stream != nullptr ? open_memstream(&bytes, &length) : nullptr;
        int code = kExitFailure;
        StreamUnpacker u;
        if (out == nullptr) {
            ReportError(kMsgNoMemory, nullptr);
        } else if (RefuseOldMethod(StartStreamUnpackFile(&u, stream, "zyp", ThreadsOf(threads))) == kUnpacked) {
            code = WriteStreamUnpack(&u, out, "stl") == kUnpacked ? kExitOk : kExitFailure;
        }
        ReleaseStreamUnpack(&u);
        if (out != nullptr && fclose(out) == 0 && code == kExitOk)
            stl->assign(bytes, length);
        free(bytes);
        if (stream != nullptr)
            fclose(stream);
        return code;
    });
}

Result MeshFromTriangles(const float* triangles, size_t nFacets, Mesh* mesh, int threads)
{
    *mesh = Mesh();
    return Call([&] {
        if (nFacets > size_t(INT32_MAX - 2)) {
            ReportError(kMsgNoMemory, nullptr);
            return kExitFailure;
        }
        Triangles t{triangles};
        RecordSource source;
        source.read = ReadTriangles;
        source.context = &t;
        source.seekable = true;
        StlModel model;
        const int32_t result = WeldAll(&model, source, int64_t(nFacets), ThreadsOf(threads));
        if (result != kWeldOk)
            return result == kWeldNoMemory ? kExitWeldNoMemory : kExitFailure;
        ToMesh(model, mesh);
        return kExitOk;
    });
}

Result PackMesh(const Mesh& mesh, std::string* zyp, int threads)
{
    zyp->clear();
    return Call([&] {
        StlModel model;
        if (FromMesh(mesh, &model) != kExitOk)
            return kExitFailure;
        PackedFacts facts;
        int code = WritePackedModel(nullptr, "mesh.zyp", &model, ThreadsOf(threads), &facts) == kPackWritten
                       ? kExitOk
                       : kExitFailure;
        if (code == kExitOk && !BufferMatches(model, facts, ThreadsOf(threads))) {
            ReportError(kFileFault, "Damaged internal Cloud file");
            code = kExitFailure;
        }
        if (code == kExitOk)
            zyp->assign(reinterpret_cast<const char*>(facts.buffer), size_t(facts.length));
        ReleasePackedFacts(&facts);
        return code;
    });
}

Result PackMeshToFile(const Mesh& mesh, const std::string& path, int threads)
{
    return Call([&] {
        StlModel model;
        StlModel back;
        if (FromMesh(mesh, &model) != kExitOk)
            return kExitFailure;
        return PackChecked(path, ThreadsOf(threads), {&model, &back});
    });
}

Result ReadStl(const std::string& path, Mesh* mesh, int threads)
{
    *mesh = Mesh();
    return Call([&] {
        StlModel model;
        const int32_t read = ::ReadStl(path.c_str(), &model, ThreadsOf(threads));
        if (read != kStlLoaded)
            return read == kStlWeldNoMemory ? kExitWeldNoMemory : kExitFailure;
        ToMesh(model, mesh);
        return kExitOk;
    });
}

Result PackStlFile(const std::string& stlPath, const std::string& zypPath, int threads)
{
    return Call([&] { return RunWords("zyntrax", stlPath, zypPath, threads); });
}

Result UnpackZypFile(const std::string& zypPath, const std::string& stlPath, int threads)
{
    return Call([&] { return RunWords("zyntrax", zypPath, stlPath, threads); });
}

const char* Version()
{
    return ZYNTRAX_VERSION_STRING;
}

}  // namespace zyntrax
