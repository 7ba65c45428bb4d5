// ConvertAsciiStl of "%e" text into a temporary binary file, the first step of
// loading an ASCII STL file: from a memory stream (fmemopen), read facet by
// facet, and from a plain file, read in windows on one thread and on up to 8.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/bench_meshes.h"
#include "common/parallel.h"
#include "stl/ascii_stl.h"

static void Convert(benchmark::State& state, bool file, int32_t threads)
{
    std::string text = bench::AsciiText(bench::MakeMesh("strip", state.range(0)), "strip");
    FILE* plain = file ? tmpfile() : nullptr;
    if (file && (plain == nullptr || fwrite(text.data(), 1, text.size(), plain) != text.size() || fflush(plain) != 0)) {
        state.SkipWithError("cannot write the text file");
        return;
    }
    int64_t facets = 0;
    for (auto _ : state) {
        FILE* in = file ? plain : fmemopen(text.data(), text.size(), "r");
        if (in != nullptr)
            rewind(in);
        FILE* out = tmpfile();
        const int32_t result =
            in != nullptr && out != nullptr ? ConvertAsciiStl(in, "text.stl", out, "tmpfile", threads) : 1;
        if (out != nullptr) {
            if (fseek(out, 0, SEEK_END) == 0)
                facets = (ftell(out) - 84) / 50;
            fclose(out);
        }
        if (in != nullptr && !file)
            fclose(in);
        if (result != kAsciiOk) {
            state.SkipWithError("ConvertAsciiStl failed");
            break;
        }
    }
    if (plain != nullptr)
        fclose(plain);
    state.SetItemsProcessed(state.iterations() * facets);
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}

static void BM_ConvertAscii(benchmark::State& state)
{
    Convert(state, false, 1);
}

static void BM_ConvertAsciiFile(benchmark::State& state)
{
    Convert(state, true, 1);
}

static void BM_ConvertAsciiFileThreads(benchmark::State& state)
{
    Convert(state, true, std::min<int32_t>(8, AvailableCpus()));
}

BENCHMARK(BM_ConvertAscii)->Arg(1 << 14)->Arg(1 << 17)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAsciiFile)->Arg(1 << 14)->Arg(1 << 17)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertAsciiFileThreads)->Arg(1 << 17)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
