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

// The whole program: prints the banner, reads the command line and runs the
// chosen mode. Returns the exit code.
int ZyntraxMain(int argc, const char* const* argv);
