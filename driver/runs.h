// The two runs of the program. Each returns the exit code of the process.
#pragma once

#include <string>

#include "driver/command_line.h"

// The output name of a run: the second name unchanged when exactly two names
// were given; otherwise the output name with its text from the first '.' on
// replaced by extension (".zyp" or ".stl"), or extension appended when it has
// no '.'.
std::string OutputName(const Invocation& inv, const char* extension);

// True when both names designate one existing file, whatever the spelling
// (links, "./", hard links).
bool SameFile(const std::string& a, const std::string& b);

int RunUnpack(const Invocation& inv);
int RunPack(const Invocation& inv);
