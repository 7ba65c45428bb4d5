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

// The one mapping of the program's kinds of failure to the library's.
Status StatusOf(Fault fault)
{
    switch (fault) {
    case Fault::kNone:
        return Status::kOk;
    case Fault::kNotFound:
        return Status::kNotFound;
    case Fault::kCannotRead:
        return Status::kCannotRead;
    case Fault::kCannotWrite:
        return Status::kCannotWrite;
    case Fault::kNotZyp:
        return Status::kNotZyp;
    case Fault::kOldMethod:
        return Status::kOldMethod;
    case Fault::kUnknownMethod:
        return Status::kUnknownMethod;
    case Fault::kTooManyVertices:
        return Status::kTooManyVertices;
    case Fault::kNoMemory:
        return Status::kNoMemory;
    case Fault::kRefused:
        return Status::kRefused;
    case Fault::kDamaged:
    case Fault::kOfCode:
        break;
    }
    return Status::kDamaged;
}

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
    void Reported(const ConsoleReport& report) override
    {
        std::lock_guard<std::mutex> hold(lock_);
        last_.status = StatusOf(report.fault);
        last_.message = std::string(report.message) + report.text;
        last_.fileName = report.name != nullptr ? report.name : "";
        last_.systemError = report.systemError;
    }
    std::string TakeText() { return std::move(text_); }
    // The last report: its status, message, file name and errno.
    Result TakeLast() { return std::move(last_); }

private:
    std::mutex lock_;
    std::string text_;
    Result last_;
};

// 0 or a negative number asks for as many threads as AvailableCpus gives; 6 stays 6.
int32_t ThreadsOf(int threads)
{
    return threads > 0 ? int32_t(threads) : AvailableCpus();
}

// Runs work, which returns the program's exit code for it, with a console of
// its own. A failure takes the kind, message and file of the last report;
// one that names no file concerns input, when given.
template <class Work>
Result Call(Work work, const std::string* input = nullptr)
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
    if (result.ok)
        return result;
    const Result last = collector.TakeLast();
    result.status = result.exitCode == kExitWeldNoMemory ? Status::kNoMemory : last.status;
    result.message = last.message;
    result.fileName = last.fileName;
    result.systemError = last.systemError;
    if (result.status == Status::kOk)
        result.status = Status::kDamaged;
    if (result.message.empty())
        result.message = "Failed with exit code " + std::to_string(result.exitCode);
    if (result.fileName.empty() && input != nullptr && result.status != Status::kNoMemory)
        result.fileName = *input;
    return result;
}

// Copies the model out, so the mesh stays valid after the model is gone. Three floats a vertex and
// three indices a facet: facet 2 fills faces[6] to faces[8].
void ToMesh(const StlModel& model, Mesh* mesh)
{
    mesh->vertices.resize(size_t(model.nVertex) * 3);
    // An empty model may have null pointers on both sides, which memcpy must not be given even for
    // 0 bytes.
    if (model.nVertex > 0)
        memcpy(mesh->vertices.data(), model.v, size_t(model.nVertex) * sizeof(Vertex));
    mesh->faces.resize(size_t(model.nFacet) * 3);
    // Only the bits within kIndexMask are taken as the vertex number; others in the word must not
    // reach the caller's mesh.
    for (int32_t i = 0; i < model.nFacet; ++i)
        for (int c = 0; c < 3; ++c)
            mesh->faces[size_t(i) * 3 + size_t(c)] = uint32_t(model.f[i].iVertex[c] & kIndexMask);
    // A header may fill all its bytes without a closing zero, so the search for the end is
    // bounded.
    mesh->header.assign(model.header, strnlen(model.header, kStlHeaderSize));
}

// A packed file read whole: its vertices and corners straight into mesh.
int DecodeInto(const PackedFile& file, Mesh* mesh)
{
    const Decoder d = MakeDecoder(file.data, file.size, file.header);
    mesh->vertices.resize(size_t(d.nVertices) * 3);
    // Relies on Vertex being exactly three floats without padding, as the mesh keeps a flat table
    // of floats.
    DecodeVertices(file.data + kPackHeaderSize, d.nVertices, reinterpret_cast<Vertex*>(mesh->vertices.data()));
    mesh->faces.resize(size_t(d.nFacets) * 3);
    CornerStore corners;
    // The callback writes through this raw pointer, so faces must have its full size now and must
    // not be resized until DecodeRecords returns.
    corners.context = mesh->faces.data();
    // Each batch carries its own place: first = 100 and n = 50 fill faces[300] to faces[449]. The
    // indices are copied bit for bit from signed to unsigned.
    corners.store = [](void* context, int32_t first, int32_t n, const int32_t (*idx)[3]) {
        memcpy(static_cast<uint32_t*>(context) + size_t(first) * 3, idx, size_t(n) * sizeof idx[0]);
    };
    int32_t decoded = 0;
    // A failure leaves mesh sized and perhaps partly filled; ReadZyp and ReadZypBytes empty it
    // again when the call is not ok.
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
    // fmemopen may refuse a size of 0, so empty input becomes a stream of one zero byte. Otherwise
    // the stream reads the caller's bytes in place, and they must outlive it; the const_cast is
    // only for the signature, as "rb" does not write.
    static const char kNothing = 0;
    return fmemopen(const_cast<void*>(size > 0 ? data : &kNothing), size > 0 ? size : 1, "rb");
}

// Fills a model with a mesh's tables; each facet's stored normal is the one
// a reader computes, so that only the mesh's own defects are counted.
int FromMesh(const Mesh& mesh, StlModel* model)
{
    if (mesh.VertexCount() > size_t(kMaxVertices)) {
        const std::string text = ": " + std::to_string(mesh.VertexCount()) + " vertices, at most " +
                                 std::to_string(kMaxVertices);
        ReportMessage(Message::kTooManyVertices, text.c_str());
        return kExitFailure;
    }
    if (mesh.vertices.size() % 3 != 0 || mesh.faces.size() % 3 != 0 || mesh.FacetCount() > size_t(INT32_MAX - 2)) {
        ReportError(kFileFault, "Mesh tables that are not whole triples, or too many facets");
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

// Finds its place from first alone, at nine floats a facet (facet 2 starts at float 18), and keeps
// no position between calls. It can therefore be asked for ranges in any order, and it delivers
// all n.
int64_t ReadTriangles(void* context, int64_t first, int64_t n, uint8_t* out)
{
    const float* t = static_cast<Triangles*>(context)->data + first * 9;
    for (int64_t i = 0; i < n; ++i, out += kStlRecordSize, t += 9) {
        // The caller supplies corners only, so the other fields of the record, the normal among
        // them, stay zero.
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
        ReportMessage(Message::kOldMethod);
    return read;
}

// A run of the program with its mode set, printing what the program prints.
int RunFiles(Mode mode, const std::string& input, const std::string& output, int threads)
{
    StlModel source;
    StlModel back;
    PrintBanner();
    return RunInvocation(MakeInvocation(mode, input, output), ThreadsOf(threads), {&source, &back});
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
    }, &path);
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
        // The packed file is now whole in file.data, so decoding no longer needs the stream.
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
        // bytes and length are only dependable after a flush or close of this stream.
        FILE* out = stream != nullptr ? open_memstream(&bytes, &length) : nullptr;
        int code = kExitFailure;
        StreamUnpacker u;
        if (out == nullptr) {
            ReportError(kMsgNoMemory, nullptr);
        } else if (RefuseOldMethod(StartStreamUnpackFile(&u, stream, "zyp", ThreadsOf(threads))) == kUnpacked) {
            code = WriteStreamUnpack(&u, out, "stl") == kUnpacked ? kExitOk : kExitFailure;
        }
        // Also reached when StartStreamUnpackFile was not called, so a freshly made StreamUnpacker
        // must be releasable too.
        ReleaseStreamUnpack(&u);
        // The order of the tests matters: out is closed even after a failure, and the text is
        // copied only if both closing and unpacking succeeded.
        if (out != nullptr && fclose(out) == 0 && code == kExitOk)
            stl->assign(bytes, length);
        // The buffer of open_memstream belongs to its caller and outlives fclose.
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
        // Running out of memory while welding keeps its own exit code. The mesh is filled only
        // after a successful weld.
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
            ReportMessage(Message::kDamagedInternal);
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
    }, &path);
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
    }, &path);
}

Result PackStlFile(const std::string& stlPath, const std::string& zypPath, int threads)
{
    return Call([&] { return RunFiles(Mode::kPack, stlPath, zypPath, threads); }, &stlPath);
}

Result UnpackZypFile(const std::string& zypPath, const std::string& stlPath, int threads)
{
    return Call([&] { return RunFiles(Mode::kUnpack, zypPath, stlPath, threads); }, &zypPath);
}

const char* Version()
{
    return ZYNTRAX_VERSION_STRING;
}

}  // namespace zyntrax
