#include "packed/unpack_old.h"

#include <cstdio>

#include "common/console.h"
#include "common/report_error.h"
#include "packed/pack_format.h"
#include "packed/unpacker.h"

// The old header is 116 bytes; its signature and method sit where the current
// header has them.
constexpr size_t kOldHeaderSize = 116;

int32_t UnpackOldNamed(const char* path, const char* name)
{
    FILE* file = fopen(path, "rb");
    if (file == nullptr) {
        ReportOpenFailure(kFileFault | kMsgReadError, name);
        return kUnpackFailed;
    }
    ConsolePrint("\nReading file %s", name);
    uint8_t header[kOldHeaderSize] = {};
    const size_t got = fread(header, 1, kOldHeaderSize, file);
    fclose(file);
    if (got < 8 || !HasSignature(header)) {
        ReportError(kMsgNone, "Invalid file format");
        return kUnpackFailed;
    }
    ReportError(kMsgNone, "Sorry, old pack method");
    return kUnpackFailed;
}
