#include "packed/unpack_old.h"

#include <cstdio>

#include "common/console.h"
#include "common/input_file.h"
#include "common/report_error.h"
#include "packed/pack_format.h"
#include "packed/unpacker.h"

// The old header is 116 bytes; its signature and method sit where the current
// header has them.
constexpr size_t kOldHeaderSize = 116;

int32_t UnpackOldNamed(const char* path, const char* name)
{
    InputFile in;
    if (OpenInputReported(path, name, kFileFault | kMsgReadError, &in) != kInputOpened)
        return kUnpackFailed;
    ConsolePrint("\nReading file %s", name);
    uint8_t header[kOldHeaderSize] = {};
    const size_t got = fread(header, 1, kOldHeaderSize, in.file);
    if (got < 8 || !HasSignature(header)) {
        ReportMessage(Message::kInvalidFormat);
        return kUnpackFailed;
    }
    ReportMessage(Message::kOldMethod);
    return kUnpackFailed;
}
