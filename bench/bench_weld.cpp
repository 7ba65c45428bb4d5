// WeldVertices on records held in memory: a strip mesh (about two facets a
// vertex) and a soup (three vertices a facet).
#include <benchmark/benchmark.h>

#include "bench/bench_meshes.h"
#include "mesh/stl_model.h"
#include "mesh/weld.h"

static void Weld(benchmark::State& state, const char* kind)
{
    const std::vector<uint8_t> records = bench::BinaryRecords(bench::MakeMesh(kind, state.range(0)));
    const int32_t n = int32_t(records.size() / 50);
    for (auto _ : state) {
        StlModel model;
        model.nFacet = n;
        if (WeldVertices(&model, records.data(), 1) != 0) {
            state.SkipWithError("WeldVertices failed");
            break;
        }
        benchmark::DoNotOptimize(model.v);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * int64_t(records.size()));
}

static void BM_WeldStrip(benchmark::State& state)
{
    Weld(state, "strip");
}

static void BM_WeldSoup(benchmark::State& state)
{
    Weld(state, "soup");
}

BENCHMARK(BM_WeldStrip)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WeldSoup)->Arg(1 << 16)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
