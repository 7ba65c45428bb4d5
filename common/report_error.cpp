#include "common/report_error.h"

#include <cerrno>
#include <cstdio>

#include "common/console.h"

namespace {

struct MessageEntry {
    const char* text;
    Fault fault;
};

// Indexed by Message.
const MessageEntry kMessages[] = {
    {"Invalid file format", Fault::kNotZyp},
    {"Sorry, old pack method", Fault::kOldMethod},
    {"Sorry, unknown pack method", Fault::kUnknownMethod},
    {"Damaged ZYP file", Fault::kDamaged},
    {"Damaged internal Cloud file", Fault::kDamaged},
    {"Nontext STL file", Fault::kDamaged},
    {"Too many vertices", Fault::kTooManyVertices},
    {"", Fault::kRefused},
};

Fault FaultOfCode(int32_t n)
{
    switch (n) {
    case kMsgFileNotFound:
        return Fault::kNotFound;
    case kMsgReadError:
        return Fault::kCannotRead;
    case kMsgWriteError:
        return Fault::kCannotWrite;
    case kMsgNoMemory:
        return Fault::kNoMemory;
    default:
        return Fault::kDamaged;
    }
}

// Prints the message and text, and tells the sink report with them.
void Print(const char* message, const char* text, ConsoleReport report)
{
    report.message = message;
    report.text = text != nullptr ? text : "";
    ConsolePrint("\n%s%s", report.message, report.text);
    ConsoleReported(report);
}

// The message of a code and its text, the file's name for the three file
// messages.
void PrintCode(int32_t code, const char* text, ConsoleReport report)
{
    const int32_t n = code & 0xFFF;
    char numbered[16];
    const char* message = "";
    switch (n) {
    case kMsgNone:
        break;
    case kMsgFileNotFound:
        message = "File not found";
        break;
    case kMsgReadError:
        message = "Read error";
        break;
    case kMsgWriteError:
        message = "Write error";
        break;
    case kMsgNoMemory:
        message = "Can't allocate memory";
        break;
    default:
        snprintf(numbered, sizeof numbered, "Error #%i ", int(n));
        message = numbered;
        break;
    }
    if (n == kMsgFileNotFound || n == kMsgReadError || n == kMsgWriteError)
        report.name = text;
    Print(message, text, report);
}

}  // namespace

int32_t ReportError(int32_t code, const char* text, Fault fault)
{
    ConsoleReport report;
    report.fault = fault == Fault::kOfCode ? FaultOfCode(code & 0xFFF) : fault;
    PrintCode(code, text, report);
    return 0;
}

int32_t ReportMessage(Message message, const char* text, const char* name)
{
    const MessageEntry& entry = kMessages[int32_t(message)];
    ConsoleReport report;
    report.fault = entry.fault;
    report.name = name;
    Print(entry.text, text, report);
    return 0;
}

int32_t ReportOpenFailure(int32_t code, const char* name, Fault fault)
{
    const int error = errno;
    if (error == ENOMEM)
        return ReportError(kMsgNoMemory, nullptr);
    ConsoleReport report;
    report.fault = fault == Fault::kOfCode ? FaultOfCode(code & 0xFFF) : fault;
    // What is missing decides, whatever the message says; the message
    // "File not found" of a file that is there is a read failure.
    const bool missing = error == ENOENT || error == ENOTDIR;
    if (missing && report.fault != Fault::kCannotWrite)
        report.fault = Fault::kNotFound;
    else if (!missing && report.fault == Fault::kNotFound)
        report.fault = Fault::kCannotRead;
    report.systemError = error;
    PrintCode(code, name, report);
    return 0;
}
