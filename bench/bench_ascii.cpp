// ConvertAsciiStl of "%e" text held in memory (fmemopen) into a temporary
// binary file, the first step of loading an ASCII STL file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/bench_meshes.h"
#include "stl/ascii_stl.h"

static void BM_ConvertAscii(benchmark::State& state)
{
    std::string text = bench::AsciiText(bench::MakeMesh("strip", state.range(0)), "strip");
    int64_t facets = 0;
    for (auto _ : state) {
        FILE* in = fmemopen(text.data(), text.size(), "r");
        FILE* out = tmpfile();
        const int32_t result = in != nullptr && out != nullptr ? ConvertAsciiStl(in, "text.stl", out, "tmpfile", 1) : 1;
        if (out != nullptr) {
            if (fseek(out, 0, SEEK_END) == 0)
                facets = (ftell(out) - 84) / 50;
            fclose(out);
        }
        if (in != nullptr)
            fclose(in);
        if (result != kAsciiOk) {
            state.SkipWithError("ConvertAsciiStl failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * facets);
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}

BENCHMARK(BM_ConvertAscii)->Arg(1 << 14)->Arg(1 << 17)->Unit(benchmark::kMillisecond);
