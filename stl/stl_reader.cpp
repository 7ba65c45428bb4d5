#include "stl/stl_reader.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/read_at.h"
#include "common/input_file.h"
#include "common/report_error.h"
#include "common/temp_files.h"
#include "common/stl_format.h"
#include "mesh/weld.h"
#include "stl/ascii_stl.h"

constexpr size_t kStreamBuffer = 1 << 16;
// Reported for a negative facet count: "Error #50 " and the file name.
constexpr int32_t kNegativeCountCode = 0x80032;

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

static int32_t FromWeldResult(int32_t weld)
{
    switch (weld) {
    case kWeldOk:
        return kStlLoaded;
    case kWeldTooManyVertices:
        return kStlTooManyVertices;
    default:
        return kStlWeldNoMemory;
    }
}

// The records of a binary STL stream: read at their offsets with pread when
// the stream is a plain file (so that threads can read at once), else through
// the stream itself, seeking when it can.
struct StreamRecords {
    FILE* file;
    int fd;              // -1 when the stream has no plain file under it
    int64_t offset;      // of record 0
    std::mutex lock;     // for reads through the stream
};

static int64_t ReadAtOffset(void* context, int64_t first, int64_t n, uint8_t* out)
{
    auto* r = static_cast<StreamRecords*>(context);
    const int64_t got = ReadAt(r->fd, r->offset + first * kStlRecordSize, n * kStlRecordSize, out);
    return got < 0 ? -1 : got / kStlRecordSize;
}

static int64_t ReadThroughStream(void* context, int64_t first, int64_t n, uint8_t* out)
{
    auto* r = static_cast<StreamRecords*>(context);
    std::lock_guard<std::mutex> hold(r->lock);
    if (r->offset >= 0 && fseek(r->file, long(r->offset + first * kStlRecordSize), SEEK_SET) != 0)
        return -1;
    const size_t got = fread(out, kStlRecordSize, size_t(n), r->file);
    return ferror(r->file) ? -1 : int64_t(got);
}

static RecordSource SourceOf(StreamRecords* r)
{
    RecordSource source;
    source.context = r;
    struct stat info;
    r->fd = fileno(r->file);
    const long at = ftell(r->file);
    r->offset = at;
    if (r->fd >= 0 && fstat(r->fd, &info) == 0 && S_ISREG(info.st_mode) && at >= 0) {
        source.read = ReadAtOffset;
        source.seekable = true;
    } else {
        source.read = ReadThroughStream;
        source.seekable = at >= 0 && fseek(r->file, at, SEEK_SET) == 0;
        if (!source.seekable)
            r->offset = -1;
    }
    return source;
}

// Fewer records than announced: none is a read error, some are loaded with
// a note.
static int32_t CheckCount(const char* name, int32_t count, int32_t n)
{
    if (n == 0 && count > 0) {
        ReportError(kFileFault | kMsgReadError, name);
        return kStlUnreadable;
    }
    if (n < count) {
        char text[64];
        snprintf(text, sizeof text, "Number of facets: must be %i, actual %i", int(count), int(n));
        ReportError(kMsgNone, text);
    }
    return kStlLoaded;
}

int32_t ReadStlRecords(FILE* file, const char* name, StlModel* model, int32_t threads)
{
    if (fread(model->header, 1, kStlHeaderSize, file) != size_t(kStlHeaderSize)) {
        ReportError(kFileFault | kMsgReadError, name);
        return kStlUnreadable;
    }
    // A file that ends within the count holds no facets.
    uint8_t countBytes[4];
    const int32_t count = fread(countBytes, 1, 4, file) == 4 ? int32_t(LoadLe32(countBytes)) : 0;
    if (ferror(file)) {
        ReportError(kFileFault | kMsgReadError, name);
        return kStlUnreadable;
    }
    if (count < 0) {
        ReportError(kNegativeCountCode, name);
        return kStlNegativeCount;
    }
    // The records the file holds, never more than it can hold.
    const int64_t left = BytesLeft(file);
    const int64_t held = left >= 0 ? std::min<int64_t>(count, left / kStlRecordSize) : count;
    StreamRecords records{file, -1, 0, {}};
    const RecordSource source = SourceOf(&records);
    Welder welder;
    bool readError = false;
    int32_t result = FromWeldResult(WeldStart(&welder, model, source, held, left >= 0 ? held : 0, threads));
    if (result == kStlLoaded)
        result = FromWeldResult(WeldRead(&welder, &readError));
    if (result == kStlLoaded && readError) {
        ReportError(kFileFault | kMsgReadError, name);
        result = kStlUnreadable;
    }
    if (result == kStlLoaded)
        result = CheckCount(name, count, model->nFacet);
    if (result == kStlLoaded)
        result = FromWeldResult(WeldFinish(&welder));
    WeldRelease(&welder);
    return result;
}

// True when a file whose first word is "solid" is binary after all: its length
// is 84 + 50 c to 84 + 50 c + 49 bytes for the count c at offset 80.
static bool IsBinaryBySize(int64_t length, uint32_t count)
{
    const int64_t least = kStlHeadSize + int64_t(kStlRecordSize) * count;
    return length >= least && length < least + kStlRecordSize;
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
    if (!StartsWithSolid(file) || fseek(file, 0, SEEK_SET) != 0)
        return false;
    const int64_t length = BytesLeft(file);
    uint8_t head[kStlHeadSize];
    if (length >= kStlHeadSize && fread(head, 1, kStlHeadSize, file) == size_t(kStlHeadSize) &&
        IsBinaryBySize(length, LoadLe32(head + kStlHeaderSize)))
        return false;
    return true;
}

static int32_t FromAsciiResult(int32_t ascii)
{
    switch (ascii) {
    case kAsciiOk:
        return kStlLoaded;
    case kAsciiNotText:
        return kStlNotText;
    default:
        return kStlBadText;
    }
}

static int32_t ReadAsciiStl(FILE* text, const char* name, StlModel* model, int32_t threads)
{
    // Created in the current folder, private (0600), unnamed where the file
    // system allows it, and removed however the load ends.
    TempFile copy;
    if (!copy.Create(AT_FDCWD, "$TMPSTL.", "", true)) {
        ReportOpenFailure(kFileFault | kMsgReadError, copy.Name().c_str());
        return kStlUnreadable;
    }
    FILE* file = copy.File();
    const char* tempName = copy.Name().c_str();
    setvbuf(file, nullptr, _IOFBF, kStreamBuffer);
    int32_t result = FromAsciiResult(ConvertAsciiStl(text, name, file, tempName, threads));
    if (result == kStlLoaded && fseek(file, 0, SEEK_SET) != 0) {
        ReportError(kFileFault | kMsgReadError, tempName);
        result = kStlUnreadable;
    }
    if (result == kStlLoaded)
        result = ReadStlRecords(file, tempName, model, threads);
    return result;
}

int32_t ReadStl(const char* name, StlModel* model, int32_t threads)
{
    InputFile in;
    const int32_t opened = OpenInputReported(name, name, kFileFault | kMsgFileNotFound, &in);
    if (opened == kInputNotOpened)
        return kStlNotOpened;
    if (opened != kInputOpened)
        return kStlUnreadable;
    FILE* file = in.file;
    setvbuf(file, nullptr, _IOFBF, kStreamBuffer);
    // The file is opened once: classified, then read from its start.
    const bool ascii = IsAsciiStl(file);
    if (ferror(file) || fseek(file, 0, SEEK_SET) != 0) {
        ReportError(kFileFault | kMsgReadError, name);
        return kStlUnreadable;
    }
    return ascii ? ReadAsciiStl(file, name, model, threads) : ReadStlRecords(file, name, model, threads);
}
