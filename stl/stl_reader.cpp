#include "stl/stl_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "driver/report_error.h"
#include "mesh/weld.h"
#include "packed/bitstream.h"
#include "stl/ascii_stl.h"
#include "stl/stl_writer.h"

constexpr size_t kStreamBuffer = 1 << 16;
constexpr int32_t kBlockRecords = 1 << 14;

// The length of a stream from its current position on, or -1 when it has
// none (a pipe).
static int64_t BytesLeft(FILE* file)
{
    const long start = ftell(file);
    if (start < 0 || fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long end = ftell(file);
    if (fseek(file, start, SEEK_SET) != 0 || end < start)
        return -1;
    return int64_t(end - start);
}

bool IsBinaryBySize(int64_t length, uint32_t count)
{
    const int64_t least = kStlHeadSize + int64_t(kStlRecordSize) * count;
    return length >= least && length < least + kStlRecordSize;
}

int32_t ReadStlRecords(FILE* file, const char* name, StlModel* model)
{
    if (fread(model->header, 1, kStlHeaderSize, file) != size_t(kStlHeaderSize)) {
        ReportError(0x8002, name);
        return kStlUnreadable;
    }
    // A file that ends within the count holds no facets.
    uint8_t countBytes[4];
    const int32_t count = fread(countBytes, 1, 4, file) == 4 ? int32_t(LoadLe32(countBytes)) : 0;
    if (count < 0) {
        ReportError(0x80032, name);
        return kStlNegativeCount;
    }
    // Room for the records the file holds, never for more than it can hold.
    const int64_t left = BytesLeft(file);
    const int64_t room = left >= 0 ? std::min<int64_t>(count, left / kStlRecordSize) : std::min(count, kBlockRecords);

    uint8_t* block = static_cast<uint8_t*>(malloc(size_t(kBlockRecords) * kStlRecordSize));
    if (block == nullptr) {
        ReportError(40, nullptr);
        return kStlNoMemory;
    }
    Welder welder;
    int32_t result = WeldStart(&welder, model, int32_t(room)) == 0 ? 0 : kStlWeldNoMemory;
    int32_t n = 0;
    while (result == 0 && n < count) {
        const int32_t want = std::min(kBlockRecords, count - n);
        const int32_t got = int32_t(fread(block, kStlRecordSize, size_t(want), file));
        if (got > 0 && WeldAdd(&welder, block, got) != 0)
            result = kStlWeldNoMemory;
        n += got;
        if (got < want)
            break;
    }
    free(block);
    if (result == 0 && n == 0 && count > 0) {
        ReportError(0x8002, name);
        result = kStlUnreadable;
    } else if (result == 0 && n < count) {
        char text[64];
        snprintf(text, sizeof text, "Number of facets: must be %i, actual %i", int(count), int(n));
        ReportError(0, text);
    }
    if (result == 0) {
        const int32_t weld = WeldFinish(&welder);
        if (weld == kWeldTooManyVertices)
            result = kStlTooManyVertices;
        else if (weld != 0)
            result = kStlWeldNoMemory;
    }
    WeldRelease(&welder);
    if (result == 0 && SetFileName(model, name) != 0)
        result = kStlNoMemory;
    return result;
}

static FILE* OpenStl(const char* name)
{
    FILE* file = fopen(name, "rb");
    if (file == nullptr) {
        ReportError(0x8001, name);
        return nullptr;
    }
    setvbuf(file, nullptr, _IOFBF, kStreamBuffer);
    return file;
}

int32_t ReadBinaryStl(const char* name, StlModel* model)
{
    if (model == nullptr)
        return kStlNoModel;
    FILE* file = OpenStl(name);
    if (file == nullptr)
        return kStlCannotOpen;
    const int32_t result = ReadStlRecords(file, name, model);
    fclose(file);
    return result;
}

// The first word of the file, as "%70s" takes it, is "solid" (any case).
static bool StartsWithSolid(FILE* file)
{
    int c = getc(file);
    while (c == ' ' || (c >= '\t' && c <= '\r'))
        c = getc(file);
    char word[71];
    int length = 0;
    while (c != EOF && length < 70 && !(c == ' ' || (c >= '\t' && c <= '\r'))) {
        word[length++] = char(c);
        c = getc(file);
    }
    word[length] = '\0';
    return strcasecmp(word, "solid") == 0;
}

// Binary files whose header begins with "solid" are common; their length
// tells them from text, whose bytes 80..83 would make the count enormous.
static bool IsAsciiStl(FILE* file)
{
    if (!StartsWithSolid(file))
        return false;
    rewind(file);
    const int64_t length = BytesLeft(file);
    uint8_t head[kStlHeadSize];
    if (length >= kStlHeadSize && fread(head, 1, kStlHeadSize, file) == size_t(kStlHeadSize) &&
        IsBinaryBySize(length, LoadLe32(head + kStlHeaderSize)))
        return false;
    return true;
}

static uint64_t RandomBits()
{
    uint64_t bits = 0;
    if (FILE* source = fopen("/dev/urandom", "rb")) {
        if (fread(&bits, sizeof bits, 1, source) != 1)
            bits = 0;
        fclose(source);
    }
    static uint64_t counter = 0;
    const uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return bits ^ (now * 0x9E3779B97F4A7C15ull) ^ (reinterpret_cast<uintptr_t>(&bits) << 16) ^ ++counter;
}

// Creates the temporary file under a fresh name, exclusively: an existing
// file or a link of that name is never opened.
static FILE* CreateTempStl(std::string* name)
{
    constexpr int kAttempts = 16;
    static const char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        uint64_t bits = RandomBits();
        *name = "$TMPSTL.";
        for (int k = 0; k < 12; ++k, bits /= 36)
            *name += kLetters[bits % 36];
        FILE* file = fopen(name->c_str(), "w+bx");
        if (file != nullptr) {
            setvbuf(file, nullptr, _IOFBF, kStreamBuffer);
            return file;
        }
        if (errno != EEXIST)
            break;
    }
    return nullptr;
}

static int32_t ReadAsciiStl(FILE* text, const char* name, StlModel* model)
{
    std::string tempName;
    FILE* temp = CreateTempStl(&tempName);
    if (temp == nullptr) {
        ReportError(0x8002, tempName.c_str());
        return kStlUnreadable;
    }
    int32_t result = ConvertAsciiStl(text, name, temp, tempName.c_str());
    if (result == kAsciiOk) {
        rewind(temp);
        result = ReadStlRecords(temp, tempName.c_str(), model);
        if (result == 0)
            result = SetFileName(model, name) == 0 ? 0 : kStlNoMemory;
    }
    fclose(temp);
    remove(tempName.c_str());
    return result;
}

int32_t ReadStl(const char* name, StlModel* model)
{
    if (model == nullptr)
        return kStlNoModel;
    FILE* file = OpenStl(name);
    if (file == nullptr)
        return kStlCannotOpen;
    // The file is opened once: classified, then read from its start.
    const bool ascii = IsAsciiStl(file);
    rewind(file);
    const int32_t result = ascii ? ReadAsciiStl(file, name, model) : ReadStlRecords(file, name, model);
    fclose(file);
    return result;
}
