// Opening an input file. Only a regular file is read: a pipe, a device or a
// folder can neither be read twice nor be trusted to end. The name is opened
// without blocking (a FIFO without a writer would wait for one forever) and
// the descriptor opened is the one checked, so nothing can take the file's
// place in between.
#pragma once

#include <cstdint>
#include <cstdio>

// Results of OpenInput.
constexpr int32_t kInputOpened = 0;
constexpr int32_t kInputNotOpened = 1;    // errno says why
constexpr int32_t kInputNotRegular = 2;   // a folder, a pipe, a device...
constexpr int32_t kInputNoLength = 3;     // it says it is empty but is not (files of /proc)

struct InputFile {
    FILE* file = nullptr;    // binary, at the file's start
    int64_t length = 0;      // from fstat
    const char* kind = "";   // what a file that is not regular is ("a folder", "a pipe"...)

    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();
};

int32_t OpenInput(const char* name, InputFile* in);

// What a file of this st_mode is, for the messages: "a folder", "a pipe",
// "a socket", "a device", else "not a regular file".
const char* KindOfFile(unsigned mode);

// OpenInput, with a failure reported under name: a file that cannot be opened
// with notOpenedCode (with its errno), one that is not a regular file with its
// refusal ("Input file is a folder, not a regular file: name"), one without a
// length as "Read error" and the name. Returns what OpenInput returned.
int32_t OpenInputReported(const char* path, const char* name, int32_t notOpenedCode, InputFile* in);
// Reports a refused file that is not a regular one: role is "Input" or
// "Output", kind as KindOfFile says.
void ReportNotRegular(const char* role, const char* kind, const char* name);
