// The one error reporter. The low 12 bits of the code pick the message:
//   1 "File not found", 2 "Read error", 3 "Write error",
//   40 "Can't allocate memory", 0 none, any other "Error #%i ".
// Callers set 0x8000 on most failures of file access and contents; it changes
// nothing in the output. The text (often a file name) follows the message
// directly; the line is printed as "\n%s" and never cut, whatever its length.
#pragma once

#include <cstdint>

int32_t ReportError(int32_t code, const char* text);
