// Leak check of the program's runs, for the sanitizer build: every run below
// goes through a different path of the program (loads, the failures of each
// reader, write faults, refusals) and must end with its own exit code; a leak
// found by LeakSanitizer at exit turns it into test::kSanitizerExit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace std::string_literals;

#ifndef HOSTILE_LEAK_PROBE
// GTEST_SKIP returns from the function it stands in, so the macro must be used in the test body
// itself; inside a helper it would leave the test running.
#define REQUIRE_SANITIZER_BUILD() GTEST_SKIP() << "leak checks need the sanitizer build (ZYNTRAX_SANITIZE=ON)"
#else
#define REQUIRE_SANITIZER_BUILD() (void)0
#endif

TEST(HostileLeaks, LeakDetectionIsOn)
{
    REQUIRE_SANITIZER_BUILD();
#ifdef HOSTILE_LEAK_PROBE
    test::ScratchDir dir;
    // The probe takes the place of the program here. If it ended with anything but 77, the exit
    // codes checked in RunsLeakNothing would say nothing about leaks.
    const pid_t pid = test::StartProgram(dir.path(), {}, dir / "probe.out", HOSTILE_LEAK_PROBE);
    EXPECT_EQ(test::WaitProgram(pid), test::kSanitizerExit);
#endif
}

TEST(HostileLeaks, RunsLeakNothing)
{
    REQUIRE_SANITIZER_BUILD();
    test::ScratchDir dir;
    const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                              "endloop\nendfacet\n";
    std::string eleven;
    for (int k = 0; k < 11; ++k)
        eleven += facet;
    std::string methodOne = test::WorkedExampleZyp();
    // old.zyp differs from e.zyp in this byte alone, so its exit code 1 is due to the method
    // field.
    methodOne[8] = 1;
    std::string damaged = test::WorkedExampleZyp();
    damaged.back() = '\x17';  // an edge-code half of 3
    // Records start at byte 84 and take 50 bytes: cut.stl keeps 16 bytes of its only record and
    // fails, while short.stl claims 7 facets, holds one whole record and still loads.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"text.stl", "solid t\n" + facet + "endsolid t\n"},
        {"binary.stl", test::BinaryStl("b", {test::kTriangle})},
        {"eleven.stl", "solid t\n" + eleven + "vertex\n"},
        {"syntax.stl", "solid t\n" + facet + "facet normal 1\n"},
        {"nontext.stl", "solid"},
        {"cut.stl", test::BinaryStl("", {test::kTriangle}).substr(0, 100)},
        {"negative.stl", test::BinaryStl("", {test::kTriangle}, 0xFFFFFFFFu)},
        {"short.stl", test::BinaryStl("", {test::kTriangle}, 7)},
        {"e.zyp", test::WorkedExampleZyp()},
        {"old.zyp", methodOne},
        {"damaged.zyp", damaged},
        {"cut.zyp", test::WorkedExampleZyp().substr(0, 150)},
        {"garbage.zyp", "not packed"},
    };
    for (const auto& [name, bytes] : files)
        test::WriteFileBytes(dir / name, bytes);
    struct Run {
        std::vector<std::string> args;
        int exitCode;
    };
    // All runs share one folder, so a successful run must not write over a later input: text.stl
    // gives text.zyp and e.zyp gives e.stl, neither of which is an input above.
    const Run runs[] = {
        {{}, 1},
        {{"text.stl"}, 0},
        {{"binary.stl"}, 0},
        {{"eleven.stl"}, 0},
        {{"syntax.stl"}, 1},
        {{"nontext.stl"}, 1},
        {{"cut.stl"}, 1},
        {{"negative.stl"}, 1},
        {{"short.stl"}, 0},
        {{"missing.stl"}, 1},
        {{"e.zyp"}, 0},
        {{"old.zyp"}, 1},
        {{"damaged.zyp"}, 1},
        {{"cut.zyp"}, 1},
        {{"garbage.zyp"}, 1},
        {{"missing.zyp"}, 1},
        {{"text.stl", "/dev/full"}, 1},
        {{"e.zyp", "/dev/full"}, 1},
        {{"text.stl", "missing/out.zyp"}, 1},
        {{"e.zyp", "missing/out.stl"}, 1},
        {{"text.stl", "./text.stl"}, 1},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.args.empty() ? "(no arguments)" : r.args[0] + (r.args.size() > 1 ? " " + r.args[1] : ""));
        // The sanitizer's 77 is neither 0 nor 1, so a leak also shows in the runs that are
        // expected to fail.
        EXPECT_EQ(test::RunProgram(dir.path(), r.args).exitCode, r.exitCode);
    }
}
