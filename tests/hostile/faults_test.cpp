// Faults of the file system around a run: outputs that cannot be written,
// a working directory where no temporary file can be made, outputs that name
// the input, and a file that vanishes between two opens. Every case ends
// with its message and exit code 1; no temporary file is left and the input
// is byte-identical. The faults are made with /dev/full, /proc and links, not
// with permission bits, which do not stop root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/wait.h>
#include <functional>
#include <string>
#include <vector>

#include "packed/unpack_old.h"
#include "tests/support/test_support.h"

using namespace std::string_literals;

namespace {

struct FaultCase {
    const char* what;
    std::vector<std::string> args;
    std::string tail;  // standard output after the banner
    std::vector<std::string> left;  // besides the two inputs
};

const std::string kUnpacked = "Read...\nReading file e.zyp\nWrite STL: ";
const std::string kPacked = "Read..." + test::TriangleStatistics();

void ExpectFault(const FaultCase& c, const std::function<void(const test::ScratchDir&)>& prepare = nullptr)
{
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    const std::string stl = test::BinaryStl("", {test::kTriangle});
    const std::string zyp = test::WorkedExampleZyp();
    test::WriteFileBytes(dir / "t.stl", stl);
    test::WriteFileBytes(dir / "e.zyp", zyp);
    if (prepare)
        prepare(dir);
    const test::RunResult run = test::RunProgram(dir.path(), c.args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, test::kBanner + c.tail);
    EXPECT_EQ(test::ReadFileBytes(dir / "t.stl"), stl);
    EXPECT_EQ(test::ReadFileBytes(dir / "e.zyp"), zyp);
    std::vector<std::string> left = {"e.zyp", "t.stl"};
    left.insert(left.end(), c.left.begin(), c.left.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(test::FilesIn(dir.path()), left);
}

}  // namespace

TEST(HostileFaults, OutputsThatCannotBeWritten)
{
    const FaultCase cases[] = {
        // A pack reads its output back: a device is refused before anything is read.
        {"pack onto /dev/full", {"t.stl", "/dev/full"},
         "\nOutput file is a device, not a regular file: /dev/full", {}},
        {"unpack onto /dev/full", {"e.zyp", "/dev/full"}, kUnpacked + "\nWrite error/dev/full", {}},
        {"pack into a missing folder", {"t.stl", "missing/t.zyp"}, kPacked + "\nRead errormissing/t.zyp", {}},
        {"unpack into a missing folder", {"e.zyp", "missing/e.stl"}, kUnpacked + "\nFile not foundmissing/e.stl", {}},
    };
    for (const FaultCase& c : cases)
        ExpectFault(c);

    const FaultCase ontoFolder[] = {
        {"pack onto a folder", {"t.stl", "out"}, "\nOutput file is a folder, not a regular file: out", {"out"}},
        {"unpack onto a folder", {"e.zyp", "out"}, kUnpacked + "\nFile not foundout", {"out"}},
    };
    for (const FaultCase& c : ontoFolder) {
        ExpectFault(c, [](const test::ScratchDir& dir) { test::fs::create_directory(dir / "out"); });
    }
}

TEST(HostileFaults, OutputNamingTheInput)
{
    const auto links = [](const test::ScratchDir& dir) {
        test::fs::create_directory(dir / "sub");
        test::fs::create_symlink("t.stl", dir / "link.stl");
        test::fs::create_symlink("e.zyp", dir / "link.zyp");
        test::fs::create_hard_link(dir / "t.stl", dir / "hard.stl");
        test::fs::create_hard_link(dir / "e.zyp", dir / "hard.zyp");
    };
    const std::vector<std::string> all = {"hard.stl", "hard.zyp", "link.stl", "link.zyp", "sub"};
    const std::string refused = "\nOutput file is the input file: ";
    const FaultCase cases[] = {
        {"pack, ./ spelling", {"t.stl", "./t.stl"}, refused + "./t.stl", all},
        {"pack, through a folder", {"t.stl", "sub/../t.stl"}, refused + "sub/../t.stl", all},
        {"pack, symbolic link", {"t.stl", "link.stl"}, refused + "link.stl", all},
        {"pack, input is the link", {"link.stl", "t.stl"}, refused + "t.stl", all},
        {"pack, hard link", {"t.stl", "hard.stl"}, refused + "hard.stl", all},
        {"unpack, ./ spelling", {"e.zyp", "./e.zyp"}, refused + "./e.zyp", all},
        {"unpack, symbolic link", {"e.zyp", "link.zyp"}, refused + "link.zyp", all},
        {"unpack, hard link", {"e.zyp", "hard.zyp"}, refused + "hard.zyp", all},
    };
    for (const FaultCase& c : cases)
        ExpectFault(c, links);
}

// /proc takes no new file, not even from root.
TEST(HostileFaults, NoRoomForTheTemporaryFile)
{
    test::ScratchDir dir;
    const std::string input = (dir / "t.stl").string();
    if (input.find('.') != input.size() - 4)
        GTEST_SKIP() << "the scratch path has a '.' before the extension: " << input;
    const std::string text = "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                             "endloop\nendfacet\nendsolid t\n";
    test::WriteFileBytes(input, text);
    const test::RunResult run = test::RunProgram("/proc", {input});
    EXPECT_EQ(run.exitCode, 1);
    // The temporary name ends in 12 random letters and digits.
    const std::string head = std::string(test::kBanner) + "Read...\nRead error$TMPSTL.";
    ASSERT_EQ(run.out.size(), head.size() + 12) << run.out;
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    for (char c : run.out.substr(head.size()))
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) << run.out;
    EXPECT_EQ(test::ReadFileBytes(input), text);
    EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{"t.stl"});
}

// A file of the old method is opened twice; here it is gone at the second open.
TEST(HostileFaults, OldMethodFileVanishedBeforeTheSecondOpen)
{
    test::ScratchDir dir;
    const std::string name = (dir / "gone.zyp").string();
    int32_t result = 0;
    const std::string out = test::CaptureStdout([&] { result = UnpackOldNamed(name.c_str(), name.c_str()); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "\nRead error" + name);
    EXPECT_TRUE(test::FilesIn(dir.path()).empty());
}

// Memory that runs out while the vertices are welded ends the run with exit
// code 5. The address space is limited with ulimit, which the sanitizers'
// large reservations cannot live with, so sanitizer builds skip this.
TEST(HostileFaults, WeldingOutOfMemoryEndsWithFive)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space limits and the sanitizers' shadow memory do not mix";
#else
    test::ScratchDir dir;
    // A soup of 300,000 facets: 900,000 distinct corners, whose tables need
    // far more than the 40 MB of address space the run is given.
    constexpr uint32_t kFacets = 300000;
    std::string bytes = std::string(80, '\0') + test::Le32(kFacets);
    for (uint32_t t = 0; t < kFacets; ++t) {
        const float x = float(t);
        bytes += test::StlRecordBytes({{0, 0, 1}, {{x, 0, 0}, {x, 1, 0}, {x, 0, 1}}});
    }
    test::WriteFileBytes(dir / "soup.stl", bytes);
    const std::string command = "cd '" + dir.path().string() + "' && ulimit -v 40000 && '" +
                                std::string(test::kProgram) + "' soup.stl > out.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 5);
    EXPECT_EQ(test::ReadFileBytes(dir / "out.txt"), std::string(test::kBanner) + "Read...\nCan't allocate memory");
    std::vector<std::string> left = test::FilesIn(dir.path());
    EXPECT_EQ(left, (std::vector<std::string>{"out.txt", "soup.stl"}));
#endif
}
