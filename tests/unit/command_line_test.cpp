#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/runs.h"
#include "tests/support/test_support.h"

namespace {

CommandLine Read(const std::vector<std::string>& words)
{
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    argv.push_back(nullptr);
    return ReadCommandLine(int(words.size()), argv.data());
}

}  // namespace

TEST(CommandLine, ModeFromTheTextBehindTheFirstDot)
{
    struct Case {
        const char* name;
        Mode mode;
    };
    const Case cases[] = {
        {"model.stl", Mode::kPack},
        {"model.STL", Mode::kPack},
        {"MODEL.sTl", Mode::kPack},
        {"model.zyp", Mode::kUnpack},
        {"model.ZYP", Mode::kUnpack},
        {"model.txt", Mode::kNone},
        {"model", Mode::kNone},
        {"./model.stl", Mode::kNone},
        {"my.model.stl", Mode::kNone},
        {"model.stl.bak", Mode::kNone},
        {"model.st", Mode::kNone},
        {"model.stlx", Mode::kNone},
        {"model.", Mode::kNone},
        {".stl", Mode::kPack},
        {"-x", Mode::kNone},
        {"-a.stl", Mode::kPack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModeOf(c.name), c.mode);
        const CommandLine line = Read({"zyntrax", c.name});
        EXPECT_EQ(line.request, c.mode == Mode::kNone ? Request::kUsage : Request::kRun);
        EXPECT_EQ(line.run.mode, c.mode);
    }
}

TEST(CommandLine, HelpAndVersionAsFirstName)
{
    EXPECT_EQ(Read({"zyntrax"}).request, Request::kUsage);
    EXPECT_EQ(Read({"zyntrax", "--help"}).request, Request::kHelp);
    EXPECT_EQ(Read({"zyntrax", "-h", "a.stl"}).request, Request::kHelp);
    EXPECT_EQ(Read({"zyntrax", "--version"}).request, Request::kVersion);
    EXPECT_EQ(Read({"zyntrax", "-V"}).request, Request::kVersion);
    EXPECT_EQ(Read({"zyntrax", "-v"}).request, Request::kUsage);
    EXPECT_EQ(Read({"zyntrax", "--helpme"}).request, Request::kUsage);
    EXPECT_EQ(Read({"zyntrax", "a.stl", "--help"}).request, Request::kRun);
}

// The output name of every count of names, and the names refused.
TEST(CommandLine, OutputNamesAndRefusals)
{
    struct Case {
        std::vector<std::string> words;
        const char* output;
        const char* refused;
    };
    const Case cases[] = {
        {{"z", "model.stl"}, "model.zyp", ""},
        {{"z", "model.STL"}, "model.zyp", ""},
        {{"z", "model.zyp"}, "model.stl", ""},
        {{"z", "sub/model.stl"}, "sub/model.zyp", ""},
        {{"z", ".stl"}, "", "Output file name would be nothing but its extension: .zyp"},
        {{"z", "sub/.ZYP"}, "", "Output file name would be nothing but its extension: sub/.stl"},
        // Two names: the second is used as given, even without a '.'.
        {{"z", "model.zyp", "out.bin"}, "out.bin", ""},
        {{"z", "model.stl", "out"}, "out", ""},
        {{"z", "model.stl", "a.b.c"}, "a.b.c", ""},
        {{"z", "model.stl", ".zyp"}, ".zyp", ""},
        {{"z", "model.stl", "b.stl"}, "b.stl", "Packed data is not written to an STL name: b.stl"},
        {{"z", "model.stl", "./b.STL"}, "./b.STL", "Packed data is not written to an STL name: ./b.STL"},
        {{"z", "model.zyp", "b.zyp"}, "b.zyp", "STL data is not written to a ZYP name: b.zyp"},
        {{"z", "model.zyp", "b.stl.zyp"}, "b.stl.zyp", ""},
        {{"z", "model.stl", "-"}, "-", "Output file name begins with '-': -"},
        {{"z", "model.stl", ""}, "", "Output file name is empty"},
        // Three or more: the second name's last component's text from its
        // first '.' on is replaced.
        {{"z", "model.zyp", "out.bin", "extra"}, "out.stl", ""},
        {{"z", "model.stl", "a.b.c", "x", "y"}, "a.zyp", ""},
        {{"z", "model.zyp", "out", "extra"}, "out.stl", ""},
        {{"z", "model.stl", "./out.zyp", "x"}, "./out.zyp", ""},
        {{"z", "model.stl", "my.dir/out.zyp", "x"}, "my.dir/out.zyp", ""},
        {{"z", "model.stl", "my.dir/out", "x"}, "my.dir/out.zyp", ""},
        {{"z", "model.stl", "-o", "out.zyp"}, "-o.zyp", "Output file name begins with '-': -o"},
        {{"z", "a.stl", "b.stl", "c.stl"}, "b.zyp", "More than one STL name (one file is packed at a time): b.stl"},
        {{"z", "a.zyp", "d/b.Zyp", "c.zyp"}, "d/b.stl",
         "More than one ZYP name (one file is unpacked at a time): d/b.Zyp"},
        {{"z", "a.stl", ".x", "y"}, "", "Output file name would be nothing but its extension: .zyp"},
        {{"z", "a.stl", "d/", "y"}, "", "Output file name would be nothing but its extension: d/.zyp"},
        {{"z", "a.stl", "d/..", "y"}, "", "Output file name would be nothing but its extension: d/.zyp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[2 < c.words.size() ? 2 : 1]);
        const CommandLine line = Read(c.words);
        ASSERT_EQ(line.request, Request::kRun);
        EXPECT_EQ(line.run.inputName, c.words[1]);
        EXPECT_EQ(line.run.outputName, c.output);
        EXPECT_EQ(line.run.refused, c.refused);
    }
}

TEST(CommandLine, NameOf300CharactersIsKeptWhole)
{
    const std::string name = std::string(296, 'm') + ".stl";
    ASSERT_EQ(name.size(), 300u);
    const CommandLine line = Read({"zyntrax", name});
    EXPECT_EQ(line.run.mode, Mode::kPack);
    EXPECT_EQ(line.run.inputName, name);
    EXPECT_EQ(line.run.outputName, std::string(296, 'm') + ".zyp");
}

// The library's runs: the mode as set, whatever the names look like.
TEST(Runs, MakeInvocation)
{
    const Invocation a = MakeInvocation(Mode::kUnpack, "cube.stl", "out.bin");
    EXPECT_EQ(a.outputName, "out.bin");
    EXPECT_TRUE(a.refused.empty());
    EXPECT_EQ(MakeInvocation(Mode::kPack, "my.dir/bracket.v2.stl", "").outputName, "my.dir/bracket.zyp");
    EXPECT_EQ(MakeInvocation(Mode::kPack, "./sub/cube.stl", "").outputName, "./sub/cube.zyp");
    EXPECT_EQ(MakeInvocation(Mode::kPack, "cube.bin", "").outputName, "cube.zyp");
    EXPECT_EQ(MakeInvocation(Mode::kUnpack, "cube", "").outputName, "cube.stl");
    EXPECT_EQ(MakeInvocation(Mode::kPack, "d/.stl", "").refused,
              "Output file name would be nothing but its extension: d/.zyp");
}

TEST(Runs, SameFile)
{
    test::ScratchDir dir;
    const std::filesystem::path a = dir / "a.stl";
    const std::filesystem::path b = dir / "b.stl";
    // Both files get the same bytes, so a comparison by content would wrongly call them one file.
    test::WriteFileBytes(a, "solid a\n");
    test::WriteFileBytes(b, "solid a\n");
    std::filesystem::create_symlink(a, dir / "link.zyp");
    // A hard link is a second directory entry for the same file, so resolving paths alone would
    // not reveal the match; the file's identity has to be compared.
    std::filesystem::create_hard_link(a, dir / "hard.zyp");
    const std::string base = dir.path().string();

    struct Case {
        std::string first, second;
        bool same;
    };
    // The "/../" path leaves the scratch folder and enters it again by name. A missing file equals
    // nothing, not even itself under the same spelling.
    const Case cases[] = {
        {a.string(), a.string(), true},
        {a.string(), base + "/./a.stl", true},
        {a.string(), base + "/../" + dir.path().filename().string() + "/a.stl", true},
        {a.string(), (dir / "link.zyp").string(), true},
        {(dir / "link.zyp").string(), a.string(), true},
        {a.string(), (dir / "hard.zyp").string(), true},
        // Equal contents are still two files.
        {a.string(), b.string(), false},
        {a.string(), (dir / "missing.zyp").string(), false},
        {(dir / "missing.stl").string(), a.string(), false},
        {(dir / "missing.stl").string(), (dir / "missing.stl").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " vs " + c.second);
        EXPECT_EQ(SameFile(c.first, c.second), c.same);
    }
}

TEST(Runs, SameFileThroughDotSlashInTheCurrentFolder)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "model.stl", "solid m\n");
    // The current folder belongs to the whole process, so it is remembered here and put back
    // before anything is checked.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // The results are kept in variables so that the expectations run only after the folder is
    // restored.
    const bool same = SameFile("model.stl", "./model.stl");
    // No model.zyp was created, so this is the case of an output that does not exist yet.
    const bool other = SameFile("model.stl", "./model.zyp");
    std::filesystem::current_path(before);
    EXPECT_TRUE(same);
    EXPECT_FALSE(other);
}
