#include "stl/ascii_stl.h"

#include <cstdlib>
#include <new>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "common/console.h"
#include "common/report_error.h"
#include "stl/stl_writer.h"
#include "stl/text_scanner.h"

// Reported when the binary output cannot be written: "Error #4 " and its name.
constexpr int32_t kRecordNotWritten = kFileFault | 4;
// A syntax error after more than this many facets keeps the facets before it.
constexpr int32_t kFacetsKeptAfterError = 10;

// Writes the facet count at offset 80 and makes sure that every byte reached
// the file.
static bool FinishOutput(RecordBlock* out, int32_t n)
{
    if (out->inBlock > 0 && !FlushRecords(out))
        return false;
    uint8_t count[4];
    StoreLe32(count, uint32_t(n));
    return fseek(out->file, kStlHeaderSize, SEEK_SET) == 0 && fwrite(count, 1, 4, out->file) == 4 &&
           fflush(out->file) == 0;
}

// The first line, from its first word to its end; the line break is kept as
// one line feed (a carriage return before it is dropped) or as a lone
// carriage return. White space before the first word is skipped.
static void ReadFirstLine(Scanner* s, Text* line)
{
    SkipSpace(s);
    for (int c = Get(s); c != kEnd; c = Get(s)) {
        if (c == '\r' && Peek(s) == '\n')
            continue;
        AppendChar(line, char(c));
        if (c == '\n' || c == '\r')
            break;
    }
}

struct Parser {
    Scanner in;
    Text first;    // the first line, then the first word of every group
    Text second;
    Text number;
    StlRecord record = {};
    RecordBlock out;
    int32_t n = 0;  // facets read
    const char* inputName = nullptr;
    const char* outputName = nullptr;
};

static int ReadNumbers(Parser* p, float* values, int n)
{
    for (int k = 0; k < n; ++k)
        if (ScanFloat(&p->in, &p->number, &values[k]) != 1)
            return k;
    return n;
}

// "%s %s %f %f %f" into the two words and the record's normal; the input
// offsets just behind each word are noted, and the input is kept from the
// first of them on, so that an end of solid can go back there.
static int ReadFacetHead(Parser* p, int64_t behind[2])
{
    if (ScanWord(&p->in, &p->first) < 0)
        return -1;
    behind[0] = Tell(p->in);
    p->in.mark = behind[0];
    if (ScanWord(&p->in, &p->second) < 0)
        return 1;
    behind[1] = Tell(p->in);
    return 2 + ReadNumbers(p, p->record.normal, 3);
}

// "%s %f %f %f" into the first word and vertex k.
static int ReadVertex(Parser* p, int k)
{
    if (ScanWord(&p->in, &p->first) < 0)
        return -1;
    return 1 + ReadNumbers(p, p->record.vertex[k], 3);
}

// After the end of a solid: goes on behind the line that ends it. True when
// the next line starts another solid.
static bool NextSolid(Parser* p, int64_t behindEndWord)
{
    Seek(&p->in, behindEndWord);
    SkipLine(&p->in);
    if (ScanWord(&p->in, &p->first) < 0 || !IsKeyword(p->first, "solid"))
        return false;
    SkipLine(&p->in);
    return true;
}

enum class Step { kFacet, kSolidsDone, kSyntaxError, kWriteError };

// The facet head, or the end of a solid in its place; solids may follow one
// another, and each end goes on with the next one.
static Step ReadHeadOrEnd(Parser* p)
{
    for (bool nextSolid = false;; nextSolid = true) {
        int64_t behind[2] = {-1, -1};
        const int head = ReadFacetHead(p, behind);
        p->in.mark = -1;
        // A "solid" line after an end of solid may be the last of the input:
        // it starts nothing, and the input ends cleanly there.
        if (head < 0 && nextSolid)
            return Step::kSolidsDone;
        if (head == 5)
            return IsKeyword(p->first, "facet") && IsKeyword(p->second, "normal") ? Step::kFacet
                                                                                   : Step::kSyntaxError;
        // As the C library leaves them, the words may be those of an earlier
        // read when this one converted fewer.
        int64_t behindEnd = -1;
        if (head >= 1 && IsKeyword(p->first, "endsolid"))
            behindEnd = behind[0];
        else if (head >= 1 && IsKeyword(p->first, "end") && IsKeyword(p->second, "solid"))
            behindEnd = head >= 2 ? behind[1] : behind[0];
        if (behindEnd < 0)
            return Step::kSyntaxError;
        if (!NextSolid(p, behindEnd))
            return Step::kSolidsDone;
    }
}

static Step ReadFacet(Parser* p)
{
    const Step head = ReadHeadOrEnd(p);
    if (head != Step::kFacet)
        return head;
    if (ScanWord(&p->in, &p->first) < 0 || ScanWord(&p->in, &p->second) < 0 || !IsKeyword(p->first, "outer") ||
        !IsKeyword(p->second, "loop"))
        return Step::kSyntaxError;
    for (int k = 0; k < 3; ++k)
        if (ReadVertex(p, k) != 4 || !IsKeyword(p->first, "vertex"))
            return Step::kSyntaxError;
    // The record is written before its closing words are checked, as the
    // program has always done; only counted records are ever read back.
    p->record.attribute = 0;
    if (!AppendRecord(&p->out, p->record))
        return Step::kWriteError;
    if (ScanWord(&p->in, &p->first) < 0 || !IsKeyword(p->first, "endloop"))
        return Step::kSyntaxError;
    if (ScanWord(&p->in, &p->first) < 0 || !IsKeyword(p->first, "endfacet"))
        return Step::kSyntaxError;
    return Step::kFacet;
}

// The first line must begin with the word "solid"; what follows the word on
// that line, cut to 80 bytes, is the header.
static int32_t WriteHeader(Parser* p)
{
    ReadFirstLine(&p->in, &p->first);
    // A first line that could not be read is no reason to call the text
    // "not text".
    if (p->in.failed || p->first.failed) {
        if (ferror(p->in.file))
            ReportError(kFileFault | kMsgReadError, p->inputName);
        else
            ReportError(kMsgNoMemory, nullptr);
        return kAsciiFailed;
    }
    const char* line = CString(p->first);
    size_t wordLength = 0;
    while (line[wordLength] != '\0' && !IsSpace(line[wordLength]))
        ++wordLength;
    if (wordLength != 5 || strncasecmp(line, "solid", 5) != 0) {
        ReportMessage(Message::kNontextStl);
        return kAsciiNotText;
    }
    uint8_t head[kStlHeadSize] = {};
    strncpy(reinterpret_cast<char*>(head), line + wordLength, kStlHeaderSize);
    if (fwrite(head, 1, kStlHeadSize, p->out.file) != size_t(kStlHeadSize)) {
        ReportError(kRecordNotWritten, p->outputName, Fault::kCannotWrite);
        return kAsciiFailed;
    }
    return kAsciiOk;
}

// Reports a syntax error, showing the last word read. The facets before it
// stay in the output when there are more than 10 of them.
static int32_t EndAtSyntaxError(Parser* p, int32_t n)
{
    const size_t length = strlen(p->inputName) + strlen(CString(p->first)) + 32;
    char* text = static_cast<char*>(malloc(length));
    if (text != nullptr)
        snprintf(text, length, "Error in file %s >%s<", p->inputName, CString(p->first));
    ReportError(kFileFault, text != nullptr ? text : "Error in file");
    free(text);
    if (n <= kFacetsKeptAfterError) {
        if (!FlushRecords(&p->out))
            ReportError(kRecordNotWritten, p->outputName, Fault::kCannotWrite);
        return kAsciiFailed;
    }
    if (!FinishOutput(&p->out, n)) {
        ReportError(kRecordNotWritten, p->outputName, Fault::kCannotWrite);
        return kAsciiFailed;
    }
    char first[48];
    snprintf(first, sizeof first, "First %i facets read", int(n));
    ReportError(-1, first);
    return kAsciiOk;
}

static bool ReadFailed(const Parser& p)
{
    return p.in.failed || p.first.failed || p.second.failed || p.number.failed;
}

static int32_t ConvertFacets(Parser* p)
{
    for (;;) {
        const Step step = ReadFacet(p);
        if (step == Step::kWriteError) {
            ReportError(kRecordNotWritten, p->outputName, Fault::kCannotWrite);
            return kAsciiFailed;
        }
        if (ReadFailed(*p)) {
            if (ferror(p->in.file))
                ReportError(kFileFault | kMsgReadError, p->inputName);
            else
                ReportError(kMsgNoMemory, nullptr);
            return kAsciiFailed;
        }
        if (step == Step::kSolidsDone)
            break;
        if (step == Step::kSyntaxError)
            return EndAtSyntaxError(p, p->n);
        ++p->n;
        if (p->n % 100 == 0)
            ConsolePrint("%li\r", long(p->n));
    }
    ConsolePrint("%li\n", long(p->n));
    if (!FinishOutput(&p->out, p->n)) {
        ReportError(kRecordNotWritten, p->outputName, Fault::kCannotWrite);
        return kAsciiFailed;
    }
    return kAsciiOk;
}

// Facets read in windows go out as the facet-by-facet reading writes them:
// in blocks, counted and shown in turn, up to a failed write.
static bool TakeRecords(Parser* p, const uint8_t* records, int32_t count)
{
    const int32_t taken = AppendRecordBytes(&p->out, records, count);
    for (int32_t i = 0; i < taken; ++i)
        if (++p->n % 100 == 0)
            ConsolePrint("%li\r", long(p->n));
    return taken == count;
}

// Puts the scanner at an input offset: within what it holds, or reading the
// file on from there.
static bool ResumeAt(Scanner* s, int64_t origin, int64_t offset)
{
    if (offset >= s->base && offset <= s->base + int64_t(s->end)) {
        Seek(s, offset);
        return true;
    }
    if (fseeko(s->file, off_t(origin + offset), SEEK_SET) != 0)
        return false;
    s->base = offset;
    s->pos = 0;
    s->end = 0;
    s->mark = -1;
    s->atEnd = false;
    return true;
}

// Where the input is a plain file, the facets behind the first line are read
// in windows; the facet-by-facet reading goes on where they end, with the
// words it would hold there (the first line while no facet was read).
// origin is the file offset the text starts at, or -1.
static int32_t ReadInWindows(Parser* p, int64_t origin, int32_t threads, const AsciiWindows& windows)
{
    struct stat info;
    const int fd = fileno(p->in.file);
    if (origin < 0 || fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return kAsciiOk;
    const WindowText text{fd, origin, Tell(p->in), int64_t(info.st_size) - origin};
    WindowsEnd end;
    const RecordSink sink = [p](const uint8_t* records, int32_t n) { return TakeRecords(p, records, n); };
    if (!ReadFacetsInWindows(text, threads, windows, sink, &end)) {
        ReportError(kRecordNotWritten, p->outputName, Fault::kCannotWrite);
        return kAsciiFailed;
    }
    if (end.facets > 0) {
        AssignBytes(&p->first, reinterpret_cast<const uint8_t*>(end.endfacet), strlen(end.endfacet));
        AssignBytes(&p->second, reinterpret_cast<const uint8_t*>(end.loop), strlen(end.loop));
    }
    if (!ResumeAt(&p->in, origin, end.offset)) {
        ReportError(kFileFault | kMsgReadError, p->inputName);
        return kAsciiFailed;
    }
    return kAsciiOk;
}

int32_t ConvertAsciiStl(FILE* in, const char* inputName, FILE* out, const char* outputName, int32_t threads,
                        const AsciiWindows& windows)
{
    Parser* p = new (std::nothrow) Parser;
    if (p == nullptr) {
        ReportError(kMsgNoMemory, nullptr);
        return kAsciiFailed;
    }
    p->in.file = in;
    p->out.file = out;
    p->inputName = inputName;
    p->outputName = outputName;
    const int64_t origin = ftello(in);
    int32_t result = WriteHeader(p);
    if (result == kAsciiOk)
        result = ReadInWindows(p, origin, threads, windows);
    if (result == kAsciiOk)
        result = ConvertFacets(p);
    FreeScanner(&p->in);
    FreeText(&p->first);
    FreeText(&p->second);
    FreeText(&p->number);
    delete p;
    return result;
}
