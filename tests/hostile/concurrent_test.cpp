// Many pack runs at once in one folder, as a shell loop with "&" or
// "xargs -P" starts them: each must write the packed file of its own input,
// byte for byte what it writes when it runs alone, print what it prints
// alone, and leave no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/test_support.h"

namespace {

// A wavy grid of n x n squares, two facets each, shifted by offset so that
// every file holds a mesh of its own.
std::vector<test::StlFacet> Grid(int n, float offset)
{
    auto corner = [&](int i, int j, float* p) {
        p[0] = float(i) * 0.5f + offset;
        p[1] = float(j) * 0.25f;
        p[2] = float((i * 7 + j * 3) % 11) * 0.125f;
    };
    std::vector<test::StlFacet> facets;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            test::StlFacet f1 = {{0, 0, 1}, {}};
            test::StlFacet f2 = {{0, 0, 1}, {}};
            corner(i, j, f1.corner[0]);
            corner(i + 1, j, f1.corner[1]);
            corner(i + 1, j + 1, f1.corner[2]);
            corner(i + 1, j + 1, f2.corner[0]);
            corner(i, j + 1, f2.corner[1]);
            corner(i, j, f2.corner[2]);
            facets.push_back(f1);
            facets.push_back(f2);
        }
    }
    return facets;
}

std::string AsciiStl(const std::string& name, const std::vector<test::StlFacet>& facets)
{
    std::string text = "solid " + name + "\n";
    char line[160];
    for (const test::StlFacet& f : facets) {
        snprintf(line, sizeof line, "facet normal %.9g %.9g %.9g\n outer loop\n", double(f.normal[0]),
                 double(f.normal[1]), double(f.normal[2]));
        text += line;
        for (const auto& c : f.corner) {
            snprintf(line, sizeof line, "  vertex %.9g %.9g %.9g\n", double(c[0]), double(c[1]), double(c[2]));
            text += line;
        }
        text += " endloop\nendfacet\n";
    }
    return text + "endsolid " + name + "\n";
}

struct Input {
    std::string stl;  // file name
    std::string zyp;
    std::string bytes;
};

}  // namespace

TEST(HostileConcurrency, SixteenPackRunsInOneFolder)
{
    std::vector<Input> inputs;
    for (int k = 0; k < 16; ++k) {
        Input in;
        const std::string stem = (k % 2 == 0 ? "text" : "binary") + std::to_string(k);
        in.stl = stem + ".stl";
        in.zyp = stem + ".zyp";
        in.bytes = k % 2 == 0 ? AsciiStl(stem, Grid(40 + 5 * k, float(k)))
                              : test::BinaryStl(stem, Grid(100 + 10 * k, float(k)));
        inputs.push_back(in);
    }

    // Each alone, in a folder of its own.
    std::vector<test::RunResult> alone;
    std::vector<std::string> aloneZyp;
    for (const Input& in : inputs) {
        test::ScratchDir dir;
        test::WriteFileBytes(dir / in.stl, in.bytes);
        alone.push_back(test::RunProgram(dir.path(), {in.stl}));
        ASSERT_EQ(alone.back().exitCode, 0) << in.stl << "\n" << alone.back().out;
        aloneZyp.push_back(test::ReadFileBytes(dir / in.zyp));
    }

    // All at once, in one folder.
    test::ScratchDir dir;
    test::ScratchDir outputs;
    std::vector<std::string> expectedFiles;
    for (const Input& in : inputs) {
        test::WriteFileBytes(dir / in.stl, in.bytes);
        expectedFiles.push_back(in.stl);
        expectedFiles.push_back(in.zyp);
    }
    std::vector<pid_t> pids;
    for (const Input& in : inputs)
        pids.push_back(test::StartProgram(dir.path(), {in.stl}, outputs / (in.stl + ".out")));
    for (size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(inputs[k].stl);
        EXPECT_EQ(test::WaitProgram(pids[k]), 0);
        EXPECT_EQ(test::ReadFileBytes(outputs / (inputs[k].stl + ".out")), alone[k].out);
        EXPECT_EQ(test::ReadFileBytes(dir / inputs[k].zyp), aloneZyp[k]);
        EXPECT_EQ(test::ReadFileBytes(dir / inputs[k].stl), inputs[k].bytes);
    }
    std::sort(expectedFiles.begin(), expectedFiles.end());
    EXPECT_EQ(test::FilesIn(dir.path()), expectedFiles);
}
