#include "packed/unpack_old.h"

#include <cstdio>

#include "driver/report_error.h"
#include "packed/pack_format.h"

// The old header is 116 bytes; its signature and method sit where the current
// header has them.
constexpr size_t kOldHeaderSize = 116;

int32_t UnpackOld(const char* name, StlModel* /*model*/)
{
    FILE* file = fopen(name, "rb");
    if (file == nullptr) {
        ReportError(0x8002, name);
        return 1;
    }
    printf("\nReading file %s", name);
    uint8_t header[kOldHeaderSize] = {};
    const size_t got = fread(header, 1, kOldHeaderSize, file);
    fclose(file);
    if (got < 8 || !HasSignature(header)) {
        ReportError(0, "Invalid file format");
        return 1;
    }
    ReportError(0, "Sorry, old pack method");
    return 1;
}
