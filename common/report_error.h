// The one error reporter, and the codes of its message table.
//
// The low 12 bits of a code pick the message; the text (often a file name)
// follows the message directly, and the line is printed as "\n%s", never cut,
// whatever its length. Callers set kFileFault on most failures of file access
// and contents; it changes nothing in the output.
#pragma once

#include <cstdint>

constexpr int32_t kMsgNone = 0;            // only the text is printed
constexpr int32_t kMsgFileNotFound = 1;    // "File not found"
constexpr int32_t kMsgReadError = 2;       // "Read error"
constexpr int32_t kMsgWriteError = 3;      // "Write error"
constexpr int32_t kMsgNoMemory = 40;       // "Can't allocate memory"
// Any other low 12 bits print "Error #%i " with their value.
constexpr int32_t kFileFault = 0x8000;

// Always returns 0.
int32_t ReportError(int32_t code, const char* text);

// Reports a file that could not be opened or created with code and name,
// unless memory ran out (errno ENOMEM), which is reported as such.
int32_t ReportOpenFailure(int32_t code, const char* name);
