// UnpackFile of a packed buffer held in memory (fmemopen): reading, decoding
// the records and recomputing every normal. And the streaming unpacker on a
// packed file, writing into /dev/null on 1 and 8 threads: the reading and
// the check of every record, then the records laid out and written, without
// the cost of the file system.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_meshes.h"
#include "common/parallel.h"
#include "mesh/stl_model.h"
#include "mesh/weld.h"
#include "packed/pack_format.h"
#include "packed/packer.h"
#include "packed/unpack_stream.h"
#include "packed/unpacker.h"

// The packed file of a generated mesh, or nothing when a step fails.
static std::vector<uint8_t> PackedBytes(const char* kind, int64_t facets)
{
    const std::vector<uint8_t> records = bench::BinaryRecords(bench::MakeMesh(kind, facets));
    StlModel model;
    model.nFacet = int32_t(records.size() / 50);
    if (WeldVertices(&model, records.data(), AvailableCpus()) != 0)
        return {};
    char* data = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&data, &size);
    if (file == nullptr)
        return {};
    const int32_t result = WritePackedModel(file, "packed", &model, AvailableCpus(), nullptr);
    fclose(file);
    std::vector<uint8_t> bytes;
    if (result == 0)
        bytes.assign(data, data + size);
    free(data);
    return bytes;
}

static void Unpack(benchmark::State& state, const char* kind)
{
    std::vector<uint8_t> packed = PackedBytes(kind, state.range(0));
    if (packed.empty()) {
        state.SkipWithError("setup failed");
        return;
    }
    int64_t facets = 0;
    for (auto _ : state) {
        FILE* file = fmemopen(packed.data(), packed.size(), "rb");
        StlModel model;
        const int32_t result = file != nullptr ? UnpackFile(file, "packed", &model) : 1;
        if (file != nullptr)
            fclose(file);
        if (result != 0) {
            state.SkipWithError("UnpackFile failed");
            break;
        }
        facets = model.nFacet;
        benchmark::DoNotOptimize(model.f);
    }
    state.SetItemsProcessed(state.iterations() * facets);
    state.SetBytesProcessed(state.iterations() * int64_t(packed.size()));
}

static void BM_UnpackStrip(benchmark::State& state)
{
    Unpack(state, "strip");
}

static void BM_UnpackShuffled(benchmark::State& state)
{
    Unpack(state, "shuffled");
}

BENCHMARK(BM_UnpackStrip)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackShuffled)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

static void UnpackToNull(benchmark::State& state, const char* kind)
{
    const std::vector<uint8_t> packed = PackedBytes(kind, state.range(0));
    char name[] = "/tmp/bench_unpack_XXXXXX.zyp";
    const int fd = mkstemps(name, 4);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    const bool ready = !packed.empty() && file != nullptr && fwrite(packed.data(), 1, packed.size(), file) == packed.size();
    if (file != nullptr)
        fclose(file);
    FILE* sink = fopen("/dev/null", "wb");
    if (!ready || sink == nullptr) {
        state.SkipWithError("setup failed");
    } else {
        for (auto _ : state) {
            StreamUnpacker u;
            const bool ok = StartStreamUnpack(&u, name, int32_t(state.range(1))) == kUnpacked &&
                            WriteStreamUnpack(&u, sink, "/dev/null") == kUnpacked;
            ReleaseStreamUnpack(&u);
            if (!ok) {
                state.SkipWithError("streaming unpack failed");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * int64_t(LoadLe32(packed.data() + kOffFacets)));
    }
    if (sink != nullptr)
        fclose(sink);
    if (fd >= 0)
        unlink(name);
}

static void BM_UnpackStripToNull(benchmark::State& state)
{
    UnpackToNull(state, "strip");
}

static void BM_UnpackShuffledToNull(benchmark::State& state)
{
    UnpackToNull(state, "shuffled");
}

BENCHMARK(BM_UnpackStripToNull)->Args({1 << 20, 1})->Args({1 << 20, 8})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackShuffledToNull)->Args({1 << 20, 1})->Args({1 << 20, 8})->Unit(benchmark::kMillisecond);
