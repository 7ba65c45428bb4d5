// The one error reporter, and the program's message table.
//
// The low 12 bits of a code pick the message; the text (often a file name)
// follows the message directly, and the line is printed as "\n%s", never cut,
// whatever its length. Callers set kFileFault on most failures of file access
// and contents; it changes nothing in the output.
//
// Every report also tells the console's sink what kind of failure it is (a
// Fault), which the library hands to its callers.
#pragma once

#include <cstdint>

constexpr int32_t kMsgNone = 0;            // only the text is printed
constexpr int32_t kMsgFileNotFound = 1;    // "File not found"
constexpr int32_t kMsgReadError = 2;       // "Read error"
constexpr int32_t kMsgWriteError = 3;      // "Write error"
constexpr int32_t kMsgNoMemory = 40;       // "Can't allocate memory"
// Any other low 12 bits print "Error #%i " with their value.
constexpr int32_t kFileFault = 0x8000;

// The kind of a failure.
enum class Fault : int32_t {
    kNone,             // a note, no failure
    kNotFound,         // an input that does not exist
    kCannotRead,
    kCannotWrite,
    kNotZyp,           // no packed file at all
    kOldMethod,
    kUnknownMethod,
    kDamaged,          // contents that cannot be what they claim to be
    kTooManyVertices,
    kNoMemory,
    kRefused,          // a run refused before anything was read or written
    kOfCode,           // (as an argument) the kind the code's message says
};

// The messages of the program's own wording, each written once, in
// report_error.cpp.
enum class Message : int32_t {
    kInvalidFormat,    // "Invalid file format"
    kOldMethod,        // "Sorry, old pack method"
    kUnknownMethod,    // "Sorry, unknown pack method"
    kDamagedZyp,       // "Damaged ZYP file"
    kDamagedInternal,  // "Damaged internal Cloud file"
    kNontextStl,       // "Nontext STL file"
    kTooManyVertices,  // "Too many vertices", the text following
    kRefused,          // the text alone, which says why and names the file
};

// Always returns 0. fault says what kind of failure the report is, where the
// code's message does not: a code of 1, 2, 3 or 40 is taken as its message
// says, any other as damaged contents.
int32_t ReportError(int32_t code, const char* text, Fault fault = Fault::kOfCode);

// Prints one of the program's messages with text after it (none when null).
// name, when given, is the file the failure concerns (for the sink only).
int32_t ReportMessage(Message message, const char* text = nullptr, const char* name = nullptr);

// Reports a file that could not be opened or created with code and name,
// unless memory ran out (errno ENOMEM), which is reported as such. A missing
// file (ENOENT) is a Fault::kNotFound unless fault says otherwise; errno goes
// to the sink.
int32_t ReportOpenFailure(int32_t code, const char* name, Fault fault = Fault::kOfCode);
