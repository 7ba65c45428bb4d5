// Unpacks arbitrary bytes as a packed model file. Whatever loads must refer
// only to vertices inside its table, must come back identical after being
// packed again, and must write as a binary STL file of the expected length.
// The streaming unpacker must come to the same result on the same bytes and,
// where they load, write the same STL file. The bytes inside a zstd frame
// (and the corpus's own frames) go through the reading of frames: what loads
// from a frame loads from its content alone, the same, and the frame of a
// file packed again loads as that file.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <zstd.h>

#include "fuzz/fuzz_support.h"
#include "packed/packer.h"
#include "packed/unpack_stream.h"
#include "packed/unpacker.h"
#include "tests/reference/reference_stl_writer.h"

// Corner indices are compared as unsigned, so a negative one fails as well.
static void CheckIndices(const StlModel& m)
{
    for (int32_t i = 0; i < m.nFacet; ++i)
        for (int c = 0; c < 3; ++c)
            fuzz::Check(uint32_t(m.f[i].iVertex[c]) < uint32_t(m.nVertex), "a loaded index is outside the table");
}

static void CheckSameModel(const StlModel& a, const StlModel& b)
{
    // Equal counts come first, because the comparisons below use the sizes of a for both models.
    fuzz::Check(a.nVertex == b.nVertex && a.nFacet == b.nFacet, "counts differ after packing again");
    // Bytes are compared, not floats, so NaNs match themselves and a changed sign of zero is
    // caught. An empty table is kept away from memcmp, which needs valid pointers even for length
    // zero.
    fuzz::Check(a.nVertex == 0 || memcmp(a.v, b.v, sizeof(Vertex) * size_t(a.nVertex)) == 0,
                "vertex table differs after packing again");
    // Covers the whole array, so the bytes behind the end of the text must agree too.
    fuzz::Check(memcmp(a.header, b.header, sizeof a.header) == 0, "header text differs after packing again");
    for (int32_t i = 0; i < a.nFacet; ++i) {
        fuzz::Check(memcmp(a.f[i].iVertex, b.f[i].iVertex, sizeof a.f[i].iVertex) == 0,
                    "facet corners differ after packing again");
        // Both normals are computed from the same corners.
        fuzz::Check(memcmp(a.f[i].normal, b.f[i].normal, sizeof a.f[i].normal) == 0,
                    "facet normal differs after packing again");
    }
}

// The bytes through the streaming unpacker (on two threads, though only
// meshes far larger than a fuzz input get more than one); returns its result
// and leaves the STL file in *stl.
static int32_t StreamUnpack(const uint8_t* data, size_t size, std::string* stl)
{
    FILE* file = fuzz::OpenBytes(data, size);
    StreamUnpacker u;
    int32_t result = StartStreamUnpackFile(&u, file, "fuzz.zyp", 2);
    fclose(file);
    if (result == kUnpacked) {
        static fuzz::ScratchFile out;
        result = WriteStreamUnpack(&u, out.Fresh(), "fuzz.stl");
        fuzz::Check(result == kUnpacked, "the streaming unpacker failed to write");
        *stl = out.Bytes();
    }
    ReleaseStreamUnpack(&u);
    return result;
}

static std::string Framed(const void* data, size_t size)
{
    std::string frame(ZSTD_compressBound(size), '\0');
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    const size_t n = ZSTD_compress2(c, frame.data(), frame.size(), data, size);
    ZSTD_freeCCtx(c);
    fuzz::Check(!ZSTD_isError(n), "framing failed");
    frame.resize(n);
    return frame;
}

static int32_t UnpackBytes(const std::string& bytes, const char* name, StlModel* model)
{
    FILE* file = fuzz::OpenBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const int32_t result = UnpackFile(file, name, model);
    fclose(file);
    return result;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::QuietStdout();
    StlModel model;
    FILE* file = fuzz::OpenBytes(data, size);
    const int32_t result = UnpackFile(file, "fuzz.zyp", &model);
    fclose(file);
    fuzz::Check(result == 0 || result == 1 || result == kUnpackOldMethod, "unexpected result of UnpackFile");
    std::string streamed;
    fuzz::Check(StreamUnpack(data, size, &streamed) == result, "the streaming unpacker differs in its result");
    StlModel unframed;
    const int32_t framedResult = UnpackBytes(Framed(data, size), "fuzz.zyp.zst", &unframed);
    fuzz::Check(framedResult == 0 || framedResult == 1, "unexpected result of UnpackFile on a frame");
    fuzz::Check(framedResult != 0 || result == 0, "a frame loads what its content alone does not");
    if (result != 0)
        return 0;
    if (framedResult == 0)
        CheckSameModel(model, unframed);
    CheckIndices(model);

    static fuzz::ScratchFile packed;
    fuzz::Check(WritePackedModel(packed.Fresh(), "again.zyp", &model, fuzz::kThreads, nullptr) == 0, "packing a loaded model failed");
    const std::string bytes = packed.Bytes();
    StlModel again;
    FILE* in = fuzz::OpenBytes(bytes.data(), bytes.size());
    fuzz::Check(UnpackFile(in, "again.zyp", &again) == 0, "a freshly packed model does not load");
    fclose(in);
    CheckSameModel(model, again);
    StlModel again2;
    fuzz::Check(UnpackBytes(Framed(bytes.data(), bytes.size()), "again.zyp.zst", &again2) == 0,
                "the frame of a freshly packed model does not load");
    CheckSameModel(model, again2);

    static fuzz::ScratchFile stl;
    fuzz::Check(WriteStlRecords(stl.Fresh(), "fuzz.stl", &model, 1) == 0, "writing the STL file failed");
    const std::string written = stl.Bytes();
    fuzz::Check(written.size() == 84 + 50 * size_t(model.nFacet), "STL file of the wrong length");
    fuzz::Check(streamed == written, "the streaming unpacker wrote another STL file");
    return 0;
}
