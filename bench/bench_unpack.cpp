// UnpackFile of a packed buffer held in memory (fmemopen): reading, decoding
// the records and recomputing every normal.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_meshes.h"
#include "mesh/stl_model.h"
#include "mesh/weld.h"
#include "packed/packer.h"
#include "packed/unpacker.h"

// The packed file of a generated mesh, or nothing when a step fails.
static std::vector<uint8_t> PackedBytes(const char* kind, int64_t facets)
{
    const std::vector<uint8_t> records = bench::BinaryRecords(bench::MakeMesh(kind, facets));
    StlModel model;
    // The count must be in place before welding. 1 << 20 strip facets asked for become 724 x 725
    // quads, thus 1049800 records.
    model.nFacet = int32_t(records.size() / 50);
    if (WeldVertices(&model, records.data(), 1) != 0)
        return {};
    char* data = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&data, &size);
    if (file == nullptr)
        return {};
    const int32_t result = WritePackedModel(file, "packed", &model, 1, nullptr);
    // Closing the stream brings data and size up to date, so it comes before the copy, even when
    // packing failed.
    fclose(file);
    std::vector<uint8_t> bytes;
    if (result == 0)
        bytes.assign(data, data + size);
    // The stream's buffer is ours to free once it is copied.
    free(data);
    return bytes;
}

static void Unpack(benchmark::State& state, const char* kind)
{
    std::vector<uint8_t> packed = PackedBytes(kind, state.range(0));
    // An empty vector is how PackedBytes tells of a failure.
    if (packed.empty()) {
        state.SkipWithError("setup failed");
        return;
    }
    int64_t facets = 0;
    for (auto _ : state) {
        // A new stream each round starts at the first byte; opening and closing it are part of the
        // measured time.
        FILE* file = fmemopen(packed.data(), packed.size(), "rb");
        // A new model each round keeps one round's tables from being reused by the next.
        StlModel model;
        const int32_t result = file != nullptr ? UnpackFile(file, "packed", &model) : 1;
        if (file != nullptr)
            fclose(file);
        if (result != 0) {
            state.SkipWithError("UnpackFile failed");
            break;
        }
        // Kept outside the loop because the model ends with its round.
        facets = model.nFacet;
        benchmark::DoNotOptimize(model.f);
    }
    state.SetItemsProcessed(state.iterations() * facets);
    // Counts packed bytes read, not the size of the unpacked mesh.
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
