/*
 * Checks how the program's arguments become a mode, an input name and an output name, and how two
 * paths are recognised as one file. Read turns a word list into an argv and passes it to
 * ReadCommandLine; the resulting Invocation is either examined directly or handed to OutputName
 * with the extension to apply. The SameFile tests use real files in a scratch folder, because the
 * answer depends on the file system and not on the spelling of the paths.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/runs.h"
#include "tests/support/test_support.h"

namespace {

// The pointers in argv refer to the strings in words, which callers often pass as a temporary. The
// Invocation is examined after both are gone, so it has to hold its own copies of the names.
Invocation Read(const std::vector<std::string>& words)
{
    std::vector<const char*> argv;
    for (const std::string& w : words)
        argv.push_back(w.c_str());
    // Ends the array as main's argv does; the count passed on leaves this entry out.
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
    // The whole text behind the first dot must match, ignoring case. In "./model.stl" that text is
    // "/model.stl" and in "my.model.stl" it is "model.stl", so neither picks a mode, while ".stl"
    // does with nothing before the dot.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Invocation inv = Read({"zyntrax", c.name});
        EXPECT_EQ(inv.mode, c.mode);
        // The count includes the program name.
        EXPECT_EQ(inv.argCount, 2);
        EXPECT_EQ(inv.inputName, c.name);
        // With a single name, the output name starts out as the input name, extension included;
        // OutputName replaces the extension later.
        EXPECT_EQ(inv.outputName, c.name);
    }
}

TEST(CommandLine, NamesAndCount)
{
    const Invocation none = Read({"zyntrax"});
    EXPECT_EQ(none.mode, Mode::kNone);
    EXPECT_EQ(none.argCount, 1);

    const Invocation two = Read({"zyntrax", "in.zyp", "out.bin"});
    EXPECT_EQ(two.mode, Mode::kUnpack);
    EXPECT_EQ(two.argCount, 3);
    EXPECT_EQ(two.inputName, "in.zyp");
    EXPECT_EQ(two.outputName, "out.bin");

    // The extension of the second name never picks the mode.
    const Invocation three = Read({"zyntrax", "in.txt", "out.stl", "extra"});
    EXPECT_EQ(three.mode, Mode::kNone);
    EXPECT_EQ(three.argCount, 4);
    EXPECT_EQ(three.outputName, "out.stl");
}

TEST(CommandLine, NameOf300CharactersIsKeptWhole)
{
    // 296 letters and the 4 of ".stl" make 300, so a shorter fixed-size name buffer would cut off
    // the extension and lose the mode with it.
    const std::string name = std::string(296, 'm') + ".stl";
    ASSERT_EQ(name.size(), 300u);
    const Invocation inv = Read({"zyntrax", name});
    EXPECT_EQ(inv.mode, Mode::kPack);
    EXPECT_EQ(inv.inputName, name);
    EXPECT_EQ(inv.outputName, name);
    EXPECT_EQ(OutputName(inv, ".zyp"), std::string(296, 'm') + ".zyp");
}

TEST(Runs, OutputName)
{
    struct Case {
        std::vector<std::string> words;
        const char* extension;
        const char* output;
    };
    // With one name, the input's text from its first dot on gives way to the extension, so
    // "model.STL" becomes "model.zyp".
    const Case cases[] = {
        {{"z", "model.stl"}, ".zyp", "model.zyp"},
        {{"z", "model.STL"}, ".zyp", "model.zyp"},
        {{"z", "model.zyp"}, ".stl", "model.stl"},
        // Two names: the second is used as given, even without a '.'.
        {{"z", "model.zyp", "out.bin"}, ".stl", "out.bin"},
        {{"z", "model.stl", "out"}, ".zyp", "out"},
        {{"z", "model.stl", "a.b.c"}, ".zyp", "a.b.c"},
        // Three or more: the second name's text from its first '.' on is replaced.
        {{"z", "model.zyp", "out.bin", "extra"}, ".stl", "out.stl"},
        {{"z", "model.stl", "a.b.c", "x", "y"}, ".zyp", "a.zyp"},
        {{"z", "model.zyp", "out", "extra"}, ".stl", "out.stl"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(OutputName(Read(c.words), c.extension), c.output);
    }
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
