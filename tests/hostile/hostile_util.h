// Helpers of the hostile-input suite: scratch folders, program runs in a
// chosen working directory, and inputs laid out byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hostile {

namespace fs = std::filesystem;

// What every accepted run prints first.
extern const char kBanner[];

// A fresh empty folder named for the running test (and numbered, so that a
// test may hold several), removed at the end.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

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
int WaitProgram(pid_t pid);

std::string ReadBytes(const fs::path& path);
void WriteBytes(const fs::path& path, const std::string& bytes);
// Names of the entries of a folder, sorted.
std::vector<std::string> FilesIn(const fs::path& dir);

std::string Le16(uint16_t value);
std::string Le32(uint32_t value);
std::string LeFloat(float value);

// Binary STL: header text zero-filled to 80 bytes, a count, the records.
struct StlFacet {
    float normal[3];
    float corner[3][3];
};
std::string StlRecord(const StlFacet& facet);
std::string BinaryStl(const std::string& header, const std::vector<StlFacet>& facets, uint32_t count);
std::string BinaryStl(const std::string& header, const std::vector<StlFacet>& facets);

// The triangle (0,0,0), (1,0,0), (0,1,0) with normal (0,0,1), and what a pack
// run of it prints after "Read..." when the output is named output.
extern const StlFacet kTriangle;
std::string TriangleStatistics();
std::string TrianglePackTail(const std::string& output);

// The 118-byte header of a packed file (signature, method 2, counts, widths,
// minDiff, the header text zero-filled to 80 bytes).
std::string PackHeader(int32_t nFacets, int32_t nVertices, const int16_t width[3], const int32_t minDiff[3],
                       const std::string& text);

// The packed file of a mesh without facets; the header text up to its first zero.
std::string EmptyZyp(const std::string& headerText);

// The packed file of the triangle: vertices (0,0,0), (0,1,0), (1,0,0), the
// facet (0, 2, 1); the header text up to its first zero byte.
std::string TriangleZyp(const std::string& headerText);

// The packed file of two facets (0,1,2), (2,1,3) over (0,0,0), (0,1,0),
// (1,0,0), (1,1,0), the second linked to the first: 169 bytes.
std::string WorkedExampleZyp();

}  // namespace hostile
