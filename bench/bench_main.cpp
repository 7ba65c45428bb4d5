// main for the micro-benchmarks. The code under test prints its progress and
// statistics lines to standard output; they go to /dev/null here, while the
// benchmark table is written to the original standard output.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    fflush(stdout);
    const int table = dup(fileno(stdout));
    std::ofstream out;
    if (table >= 0)
        out.open("/dev/fd/" + std::to_string(table));
    std::streambuf* saved = std::cout.rdbuf();
    if (out.is_open() && freopen("/dev/null", "w", stdout) != nullptr)
        std::cout.rdbuf(out.rdbuf());
    benchmark::RunSpecifiedBenchmarks();
    std::cout.flush();
    std::cout.rdbuf(saved);
    benchmark::Shutdown();
    return 0;
}
