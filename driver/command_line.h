// The command line: banner, usage text, mode from the extension.
#pragma once

#include <cstdint>
#include <string>

enum class Mode { kNone, kPack, kUnpack };

struct Invocation {
    int32_t argCount = 0;    // words including the program name
    std::string inputName;   // the first file name
    std::string outputName;  // the second name, else a copy of the first
    Mode mode = Mode::kNone; // from the text behind the first '.' of inputName
};

// Exit codes of the program.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitWeldNoMemory = 5;

Invocation ReadCommandLine(int argc, const char* const* argv);

struct RunModels;

// The whole program: prints the banner, reads the command line and runs the
// chosen mode with the threads and models given. Returns the exit code.
// Writes to the console of the calling thread; touches nothing else of the
// process.
int RunCommand(int argc, const char* const* argv, int32_t threads, const RunModels& models);

// The program as a process: standard streams set up (main has set up the
// signals, driver/signal_cleanup.h), then
// RunCommand with every CPU and the two global models; a report that cannot
// be written to standard output fails the run.
int ZyntraxMain(int argc, const char* const* argv);
