// Helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "packed/bitstream.h"

namespace test {

// Runs body and returns what it printed on standard output.
inline std::string CaptureStdout(const std::function<void()>& body)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    body();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

inline std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Everything a stream holds, from its start.
inline std::string ReadStream(FILE* file)
{
    std::string bytes;
    rewind(file);
    char chunk[65536];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, file)) > 0;)
        bytes.append(chunk, got);
    return bytes;
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A fresh empty folder, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir()
    {
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        path_ = std::filesystem::temp_directory_path() / ("zyntrax_test_" + name + "_" + std::to_string(getpid_()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    static long getpid_();
    std::filesystem::path path_;
};

struct RunResult {
    std::string out;  // standard output, exactly
    int exitCode = -1;
};

// Runs the built program with the arguments in folder cwd.
RunResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// One facet of a binary STL file: normal, then corners 0, 1, 2.
struct StlFacet {
    float normal[3];
    float corner[3][3];
    uint16_t attribute = 0;
};

// A binary STL file: 80 header bytes (the text, zero-filled), the count
// (announced count, or facets.size() when negative), the records.
std::string BinaryStl(const std::string& header, const std::vector<StlFacet>& facets, int64_t count = -1);

// Little-endian words and floats as bytes.
std::string Le32(uint32_t value);
std::string LeFloat(float value);

// The shared corpus of real meshes, or an empty path when it is absent.
std::filesystem::path CorpusDir();

}  // namespace test

// Skips the test when the shared corpus is absent.
#define REQUIRE_CORPUS()                                                  \
    do {                                                                  \
        if (test::CorpusDir().empty())                                    \
            GTEST_SKIP() << "the shared corpus folder is absent";         \
    } while (0)
