// The command line: banner, usage text, the mode and names of a run.
#pragma once

#include <cstdint>
#include <string>

#include "driver/runs.h"

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitWeldNoMemory = 5;

// The mode a first name asks for, from the text behind its first '.'
// compared whole without regard to case: "stl" packs, "zyp" and "zyp.zst" unpack; so
// my.model.stl and ./model.stl ask for none.
Mode ModeOf(const std::string& name);

// What the words of a command line ask for.
enum class Request { kUsage, kHelp, kVersion, kRun };

struct CommandLine {
    Request request = Request::kUsage;
    Invocation run;  // the run of Request::kRun
};

// The first name picks the mode (ModeOf), or asks for the usage text
// (--help, -h) or the version line (--version, -V). The output is the
// second name as given when there are exactly two, otherwise as
// DefaultOutputName makes it from the second name, or with one name from the
// first. Refused (Invocation::refused): an output name given that begins
// with '-' (an option, such as -o, is no file name), with three or more names
// a second name of the mode's own kind (what zyntrax *.stl gives), and an
// output name that would be nothing but its extension.
CommandLine ReadCommandLine(int argc, const char* const* argv);

// Prints the banner.
void PrintBanner();

// The whole program: prints the banner, reads the command line and runs the
// chosen mode with the threads and models given. Returns the exit code.
// Writes to the console of the calling thread; touches nothing else of the
// process.
// A pack into a .zst name writes its frame at zstLevel (kZstBadLevel refuses it).
int RunCommand(int argc, const char* const* argv, int32_t threads, const RunModels& models,
               int32_t zstLevel = kZstDefaultLevel);

// The program as a process: standard streams set up (main has set up the
// signals, driver/signal_cleanup.h), then
// RunCommand with every CPU and the two global models; a report that cannot
// be written to standard output fails the run.
int ZyntraxMain(int argc, const char* const* argv);
