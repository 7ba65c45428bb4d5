// The library's file calls from many threads at once: 2, 16 and 64 threads
// each pack their own STL file (binary and ASCII by turns) and unpack the
// result, and every call succeeds with the bytes of a single run of the
// program. Nothing of one call is shared with another (a temporary file
// belongs to its call), so none can fail for another's sake; under
// ThreadSanitizer this also shows that no two calls race.
#include "zyntrax/zyntrax.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace {

std::string AsciiStl(int n)
{
    std::string text = "solid t\n";
    for (int i = 0; i < n; ++i)
        text += "facet normal 0 0 1\nouter loop\nvertex " + std::to_string(i) + " 0 0\nvertex " +
                std::to_string(i) + " 1 0\nvertex " + std::to_string(i + 1) + " 0 " + std::to_string(i % 7) +
                "\nendloop\nendfacet\n";
    return text + "endsolid t\n";
}

// An input and what one run of the program makes of it.
struct Expected {
    std::string stl, zyp, unpacked;
};

Expected ProgramRun(const std::string& stl)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "m.stl", stl);
    EXPECT_EQ(test::RunProgram(dir.path(), {"m.stl"}).exitCode, 0);
    EXPECT_EQ(test::RunProgram(dir.path(), {"m.zyp", "back.stl"}).exitCode, 0);
    return {stl, test::ReadFileBytes(dir / "m.zyp"), test::ReadFileBytes(dir / "back.stl")};
}

struct CallResults {
    zyntrax::Result pack, unpack;
};

}  // namespace

TEST(ApiThreads, FileCallsAtOnce)
{
    const Expected inputs[] = {ProgramRun(test::BinaryStl("b", test::BusyMesh(3000, 21))), ProgramRun(AsciiStl(400))};
    for (int nThreads : {2, 16, 64}) {
        SCOPED_TRACE(std::to_string(nThreads) + " threads");
        test::ScratchDir dir;
        std::vector<std::string> names;
        for (int t = 0; t < nThreads; ++t) {
            names.push_back((dir / ("m" + std::to_string(t))).string());
            test::WriteFileBytes(names.back() + ".stl", inputs[t % 2].stl);
        }
        std::vector<CallResults> results(static_cast<size_t>(nThreads));
        std::vector<std::thread> threads;
        for (int t = 0; t < nThreads; ++t)
            threads.emplace_back([&, t] {
                const std::string& name = names[size_t(t)];
                results[size_t(t)].pack = zyntrax::PackStlFile(name + ".stl", name + ".zyp", 2);
                results[size_t(t)].unpack = zyntrax::UnpackZypFile(name + ".zyp", name + "-back.stl", 2);
            });
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < nThreads; ++t) {
            SCOPED_TRACE("call " + std::to_string(t));
            const std::string& name = names[size_t(t)];
            EXPECT_TRUE(results[size_t(t)].pack.ok) << results[size_t(t)].pack.message;
            EXPECT_TRUE(results[size_t(t)].unpack.ok) << results[size_t(t)].unpack.message;
            EXPECT_TRUE(test::ReadFileBytes(name + ".zyp") == inputs[t % 2].zyp);
            EXPECT_TRUE(test::ReadFileBytes(name + "-back.stl") == inputs[t % 2].unpacked);
        }
        EXPECT_EQ(test::FilesIn(dir.path()).size(), size_t(3 * nThreads));
    }
}
