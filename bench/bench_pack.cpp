// WritePackedModel of a welded model into /dev/null: linking, ranges, normal
// checks and the bit-packed records, without the disk.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/bench_meshes.h"
#include "mesh/stl_model.h"
#include "mesh/weld.h"
#include "packed/packer.h"

// Building and welding the mesh happen once, before the timed loop.
static void Pack(benchmark::State& state, const char* kind)
{
    const std::vector<uint8_t> records = bench::BinaryRecords(bench::MakeMesh(kind, state.range(0)));
    StlModel model;
    // WeldVertices takes the facet count from the model, so it is set first, at 50 bytes a record.
    // Asking for 1 << 16 strip facets gives 181 x 182 quads, thus 65884 facets.
    model.nFacet = int32_t(records.size() / 50);
    FILE* sink = fopen("/dev/null", "wb");
    if (sink == nullptr || WeldVertices(&model, records.data(), 1) != 0) {
        state.SkipWithError("setup failed");
        if (sink != nullptr)
            fclose(sink);
        return;
    }
    for (auto _ : state) {
        // Every round packs the same model, so packing must leave it fit to be packed again.
        if (WritePackedModel(sink, "/dev/null", &model, 1, nullptr) != 0) {
            state.SkipWithError("WritePackedModel failed");
            break;
        }
    }
    fclose(sink);
    // Items are facets, so the rate reads as facets per second.
    state.SetItemsProcessed(state.iterations() * model.nFacet);
}

static void BM_PackStrip(benchmark::State& state)
{
    Pack(state, "strip");
}

static void BM_PackShuffled(benchmark::State& state)
{
    Pack(state, "shuffled");
}

BENCHMARK(BM_PackStrip)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackShuffled)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
