/*
 * Turns a code into a message, prints it with the text on the current console, then passes both to
 * the sink separately. Null text counts as empty.
 */
#include "common/report_error.h"

#include <cerrno>
#include <cstdio>

#include "common/console.h"

int32_t ReportError(int32_t code, const char* text)
{
    // The mask drops kFileFault: 0x8002 gives 2, "Read error".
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
    ConsolePrint("\n%s%s", message, text != nullptr ? text : "");
    ConsoleReported(message, text != nullptr ? text : "");
    return 0;
}

int32_t ReportOpenFailure(int32_t code, const char* name)
{
    // errno must still be what the failed open left, so nothing that may change it can come before
    // this call.
    if (errno == ENOMEM)
        return ReportError(kMsgNoMemory, nullptr);
    return ReportError(code, name);
}
