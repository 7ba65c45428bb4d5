// The command line: banner, usage text, mode from the extension.
#pragma once

#include <cstdint>
#include <string>

#include "packed/zst_frame.h"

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
// A pack into a .zst name writes its frame at zstLevel (kZstBadLevel refuses it).
int RunCommand(int argc, const char* const* argv, int32_t threads, const RunModels& models,
               int32_t zstLevel = kZstDefaultLevel);

// The program as a process: standard streams and signals set up, then
// RunCommand with every CPU and the two global models; a report that cannot
// be written to standard output fails the run.
int ZyntraxMain(int argc, const char* const* argv);
