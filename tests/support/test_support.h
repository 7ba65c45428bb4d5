// Helpers of every test executable: scratch folders, runs of the built
// program, files and streams read whole, inputs laid out byte by byte, models
// filled by hand, and the shared corpus of real meshes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <sys/types.h>
#include <vector>

#include "mesh/stl_model.h"
#include "tests/support/byte_layout.h"

namespace test {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- files

// Runs body and returns what it printed on standard output.
std::string CaptureStdout(const std::function<void()>& body);

std::string ReadFileBytes(const fs::path& path);
void WriteFileBytes(const fs::path& path, const std::string& bytes);

// Everything a stream holds, from its start; what was written is flushed.
std::string ReadStream(FILE* file);

// Names of the entries of a folder, sorted.
std::vector<std::string> FilesIn(const fs::path& dir);

// A fresh empty folder named for the running test (and numbered, so that a
// test may hold several), removed with everything in it at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// ---------------------------------------------------------------- program runs

// The built program, and what every accepted run of it prints first.
extern const char kProgram[];
extern const char kBanner[];

struct RunResult {
    std::string out;  // standard output, exactly
    int exitCode = -1;
};

// Runs the program with args in folder cwd and waits for it. In a sanitizer
// build a leak or any sanitizer error ends the run with exit code
// kSanitizerExit, which no run of the program itself returns.
constexpr int kSanitizerExit = 77;
RunResult RunProgram(const fs::path& cwd, const std::vector<std::string>& args);

// Starts the program (or another executable) without waiting; its standard
// output goes to the file stdoutPath.
pid_t StartProgram(const fs::path& cwd, const std::vector<std::string>& args, const fs::path& stdoutPath,
                   const std::string& executable = "");
// The exit code of a started run, -1 when it did not exit normally.
int WaitProgram(pid_t pid);

// How a started run (or shell command) ended: its wait status and its peak
// resident memory.
struct Ended {
    int status = -1;
    long peakKb = 0;
    bool Exited(int code) const;
    bool Signalled(int signal) const;
};
Ended WaitEnded(pid_t pid);
// Runs command with /bin/sh in folder cwd and waits for it.
Ended RunShell(const fs::path& cwd, const std::string& command);

// ---------------------------------------------------------------- binary STL

// One facet of a binary STL file: normal, then corners 0, 1, 2.
struct StlFacet {
    float normal[3];
    float corner[3][3];
};

// The 50 bytes of a record, attribute 0.
std::string StlRecordBytes(const StlFacet& facet);

// A binary STL file: the header text zero-filled to 80 bytes, the count
// (the number of facets unless given), the records.
std::string BinaryStl(const std::string& header, const std::vector<StlFacet>& facets);
std::string BinaryStl(const std::string& header, const std::vector<StlFacet>& facets, uint32_t count);

// A mesh of n facets for runs with many threads: quads of a grid in strip
// order (most facets linked to the one before), with here and there a facet
// turned round or moved, corners of -0.0 beside +0.0, corners holding NaNs,
// degenerate facets and stored normals that are off. The same seed gives
// the same mesh.
std::vector<StlFacet> BusyMesh(int64_t n, uint32_t seed);

// A decimal number as an exporter might write it: an optional sign, 1 to
// maxDigits digits with or without a point among them, and in half the cases
// an exponent of either case and sign below maxExponent.
std::string RandomDecimal(std::mt19937_64& random, int maxDigits, int maxExponent);

// The triangle (0,0,0), (1,0,0), (0,1,0) with normal (0,0,1), and what a pack
// run of it prints after "Read..." when the output is named output.
extern const StlFacet kTriangle;
std::string TriangleStatistics();
std::string TrianglePackTail(const std::string& output);

// ---------------------------------------------------------------- packed files

// The 118-byte header of a packed file: signature, method, counts, widths
// (16 bits each), minDiff, the header text zero-filled to 80 bytes.
std::string PackHeaderBytes(int32_t nFacets, int32_t nVertices, const int32_t width[3], const int32_t minDiff[3],
                            const std::string& text, int32_t method = 2,
                            const std::string& signature = std::string("QUARVEL\0", 8));

// The packed file of a mesh without facets; the header text up to its first zero.
std::string EmptyZyp(const std::string& headerText);

// The packed file of the triangle: vertices (0,0,0), (0,1,0), (1,0,0), the
// facet (0, 2, 1); the header text up to its first zero byte.
std::string TriangleZyp(const std::string& headerText);

// The packed file of two facets (0,1,2), (2,1,3) over (0,0,0), (0,1,0),
// (1,0,0), (1,1,0), the second linked to the first: 169 bytes.
std::string WorkedExampleZyp();

// ---------------------------------------------------------------- models

// Gives an empty model the vertex table, the facets and the header text (cut
// to 80 bytes, zero-filled). The arrays hold exactly the counts given, so that
// the sanitizer build catches a read beyond either.
void FillModel(StlModel* m, const std::vector<Vertex>& vertices, const std::vector<Facet>& facets,
               const std::string& header = "");

// ---------------------------------------------------------------- corpus

// The shared corpus of real meshes, or an empty path when it is absent.
fs::path CorpusDir();
// Its STL files (every file whose name ends in .stl, any letter case), sorted.
std::vector<fs::path> CorpusFiles();
// Whether that is the shared corpus (not a folder named by ZYNTRAX_CORPUS).
bool IsSharedCorpus();

}  // namespace test

// Skips the test when the shared corpus is absent.
#define REQUIRE_CORPUS()                                                  \
    do {                                                                  \
        if (test::CorpusDir().empty())                                    \
            GTEST_SKIP() << "the shared corpus folder is absent";         \
    } while (0)
