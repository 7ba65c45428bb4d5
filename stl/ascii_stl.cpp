#include "stl/ascii_stl.h"

#include <charconv>
#include <new>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "driver/report_error.h"
#include "packed/bitstream.h"
#include "stl/stl_writer.h"

// ---------------------------------------------------------------------------
// Text pieces: a growable, zero-terminated byte string. A word may hold zero
// bytes; like the C library's strings, it is compared and shown up to the
// first of them.

struct Text {
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool failed = false;  // an allocation failed; the text stays as it was
};

static void Push(Text* t, char c)
{
    if (t->size + 2 > t->capacity) {
        const size_t grown = t->capacity < 64 ? 64 : t->capacity * 2;
        char* data = static_cast<char*>(realloc(t->data, grown));
        if (data == nullptr) {
            t->failed = true;
            return;
        }
        t->data = data;
        t->capacity = grown;
    }
    t->data[t->size++] = c;
    t->data[t->size] = '\0';
}

static void Clear(Text* t)
{
    t->size = 0;
    if (t->data != nullptr)
        t->data[0] = '\0';
}

static const char* Str(const Text& t)
{
    return t.data != nullptr ? t.data : "";
}

static bool Is(const Text& t, const char* keyword)
{
    return strcasecmp(Str(t), keyword) == 0;
}

// ---------------------------------------------------------------------------
// The scanner reads the input in blocks. A mark keeps the bytes from a
// position on, so that reading can go back there.

constexpr int kEnd = -1;
constexpr size_t kBlock = 1 << 16;

struct Scanner {
    FILE* file = nullptr;
    uint8_t* buf = nullptr;
    size_t capacity = 0;
    int64_t base = 0;      // input offset of buf[0]
    size_t pos = 0;        // next byte
    size_t end = 0;        // bytes held
    int64_t mark = -1;     // input offset kept from, or -1
    bool atEnd = false;
    bool failed = false;   // a read error or no memory
};

static bool Refill(Scanner* s)
{
    if (s->atEnd)
        return false;
    // Keep the last byte read (to step back over it) and everything marked.
    int64_t keep = s->base + int64_t(s->pos) - (s->pos > 0 ? 1 : 0);
    if (s->mark >= 0 && s->mark < keep)
        keep = s->mark;
    const size_t drop = size_t(keep - s->base);
    memmove(s->buf, s->buf + drop, s->end - drop);
    s->base += int64_t(drop);
    s->pos -= drop;
    s->end -= drop;
    if (s->capacity - s->end < kBlock) {
        const size_t grown = s->capacity == 0 ? 4 * kBlock : s->capacity * 2;
        uint8_t* buf = static_cast<uint8_t*>(realloc(s->buf, grown));
        if (buf == nullptr) {
            s->failed = true;
            s->atEnd = true;
            return false;
        }
        s->buf = buf;
        s->capacity = grown;
    }
    const size_t got = fread(s->buf + s->end, 1, s->capacity - s->end, s->file);
    s->end += got;
    if (got == 0) {
        s->atEnd = true;
        s->failed = ferror(s->file) != 0;
        return false;
    }
    return true;
}

static int Peek(Scanner* s)
{
    if (s->pos == s->end && !Refill(s))
        return kEnd;
    return s->buf[s->pos];
}

static int Get(Scanner* s)
{
    const int c = Peek(s);
    if (c != kEnd)
        ++s->pos;
    return c;
}

static void Unget(Scanner* s)
{
    --s->pos;
}

static int64_t Tell(const Scanner& s)
{
    return s.base + int64_t(s.pos);
}

static void Seek(Scanner* s, int64_t offset)
{
    s->pos = size_t(offset - s->base);
}

// White space of the C locale.
static bool IsSpace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static void SkipSpace(Scanner* s)
{
    while (IsSpace(Peek(s)))
        ++s->pos;
}

// Skips to the start of the next line; a line ends in a line feed or in a
// carriage return.
static void SkipLine(Scanner* s)
{
    for (int c = Get(s); c != kEnd && c != '\n' && c != '\r'; c = Get(s)) {
    }
}

// "%s": 1 when a word was read into w, -1 at the end of the input (w keeps
// what it held).
static int ScanWord(Scanner* s, Text* w)
{
    SkipSpace(s);
    if (Peek(s) == kEnd)
        return -1;
    Clear(w);
    for (int c = Peek(s); c != kEnd && !IsSpace(c); c = Peek(s)) {
        Push(w, char(c));
        ++s->pos;
    }
    return 1;
}

static int Lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

static bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

static bool IsHexDigit(int c)
{
    return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f');
}

// Converts the characters that "%f" gathered, as the C library does: the
// longest prefix that forms a number, correctly rounded. A decimal that
// from_chars takes whole is done there; anything else (hex, inf, nan, an
// incomplete exponent, underflow and overflow) goes to strtof itself.
static bool ConvertNumber(const Text& t, bool decimal, float* out)
{
    float value;
    if (decimal && t.size < 64) {
        const char* first = Str(t);
        const char* last = first + t.size;
        if (*first == '+')
            ++first;
        const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
        if (ec == std::errc() && ptr == last) {
            *out = value;
            return true;
        }
    }
    char* stop = nullptr;
    value = strtof(Str(t), &stop);
    if (stop == Str(t))
        return false;
    *out = value;
    return true;
}

// Reads the letters of word after its first (already taken) one; a mismatch
// is consumed, as the C library consumes it.
static bool TakeLetters(Scanner* s, Text* t, const char* rest)
{
    for (; *rest != '\0'; ++rest) {
        const int c = Get(s);
        if (c == kEnd || Lower(c) != *rest)
            return false;
        Push(t, char(c));
    }
    return true;
}

// "%f": 1 when a number was read, 0 on a matching failure (the characters the
// C library consumes are consumed), -1 at the end of the input.
static int ScanFloat(Scanner* s, Text* t, float* out)
{
    SkipSpace(s);
    int c = Get(s);
    if (c == kEnd)
        return -1;
    Clear(t);
    size_t sign = 0;
    if (c == '-' || c == '+') {
        Push(t, char(c));
        sign = 1;
        c = Get(s);
        if (c == kEnd)
            return 0;
    }
    if (Lower(c) == 'n') {
        Push(t, char(c));
        if (!TakeLetters(s, t, "an"))
            return 0;
        return ConvertNumber(*t, false, out) ? 1 : 0;
    }
    if (Lower(c) == 'i') {
        Push(t, char(c));
        if (!TakeLetters(s, t, "nf"))
            return 0;
        c = Get(s);
        if (Lower(c) == 'i') {
            Push(t, char(c));
            if (!TakeLetters(s, t, "nity"))
                return 0;
        } else if (c != kEnd) {
            Unget(s);
        }
        return ConvertNumber(*t, false, out) ? 1 : 0;
    }
    bool hex = false;
    bool gotDigit = false;
    if (c == '0') {
        Push(t, char(c));
        c = Get(s);
        if (Lower(c) == 'x') {
            Push(t, char(c));
            hex = true;
            c = Get(s);
        } else {
            gotDigit = true;
        }
    }
    const char expChar = hex ? 'p' : 'e';
    bool gotDot = false;
    bool gotExp = false;
    while (c != kEnd) {
        if (IsDigit(c) || (hex && !gotExp && IsHexDigit(c))) {
            Push(t, char(c));
            gotDigit = true;
        } else if (gotExp && t->data[t->size - 1] == expChar && (c == '-' || c == '+')) {
            Push(t, char(c));
        } else if (gotDigit && !gotExp && Lower(c) == expChar) {
            Push(t, expChar);
            gotExp = true;
            gotDot = true;
        } else if (!gotDot && c == '.') {
            Push(t, char(c));
            gotDot = true;
        } else {
            Unget(s);
            break;
        }
        c = Get(s);
    }
    if (t->size == sign || (hex && t->size == sign + 2))
        return 0;
    return ConvertNumber(*t, !hex, out) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Output: records are gathered into blocks.

constexpr int32_t kBlockRecords = 1024;

struct Output {
    FILE* file;
    const char* name;
    uint8_t block[kBlockRecords * kStlRecordSize];
    int32_t inBlock = 0;
};

static bool Flush(Output* o)
{
    const size_t bytes = size_t(o->inBlock) * kStlRecordSize;
    o->inBlock = 0;
    if (fwrite(o->block, 1, bytes, o->file) == bytes)
        return true;
    ReportError(0x8004, o->name);
    return false;
}

static bool Append(Output* o, const StlRecord& record)
{
    EncodeStlRecord(record, o->block + o->inBlock * kStlRecordSize);
    return ++o->inBlock < kBlockRecords || Flush(o);
}

// Writes the facet count at offset 80 and makes sure that every byte reached
// the file.
static bool Finish(Output* o, int32_t n)
{
    if (o->inBlock > 0 && !Flush(o))
        return false;
    uint8_t count[4];
    StoreLe32(count, uint32_t(n));
    if (fseek(o->file, kStlHeaderSize, SEEK_SET) != 0 || fwrite(count, 1, 4, o->file) != 4 ||
        fflush(o->file) != 0) {
        ReportError(0x8004, o->name);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

// The first line, from its first word to its end; the line break is kept as
// one line feed (a carriage return before it is dropped) or as a lone
// carriage return. White space before the first word is skipped.
static void ReadFirstLine(Scanner* s, Text* line)
{
    SkipSpace(s);
    for (int c = Get(s); c != kEnd; c = Get(s)) {
        if (c == '\r' && Peek(s) == '\n')
            continue;
        Push(line, char(c));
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
    if (ScanWord(&p->in, &p->first) < 0 || !Is(p->first, "solid"))
        return false;
    SkipLine(&p->in);
    return true;
}

enum class Step { kFacet, kSolidsDone, kSyntaxError, kWriteError };

static Step ReadFacet(Parser* p, Output* out)
{
    // Solids may follow one another; each end goes on with the next one.
    for (;;) {
        int64_t behind[2] = {-1, -1};
        const int head = ReadFacetHead(p, behind);
        int64_t behindEnd = -1;
        if (head == 5) {
            p->in.mark = -1;
            if (!Is(p->first, "facet") || !Is(p->second, "normal"))
                return Step::kSyntaxError;
            break;
        }
        // As the C library leaves them, the words may be those of an earlier
        // read when this one converted fewer.
        if (head >= 1 && Is(p->first, "endsolid"))
            behindEnd = behind[0];
        else if (head >= 1 && Is(p->first, "end") && Is(p->second, "solid"))
            behindEnd = head >= 2 ? behind[1] : behind[0];
        p->in.mark = -1;
        if (behindEnd < 0)
            return Step::kSyntaxError;
        if (!NextSolid(p, behindEnd))
            return Step::kSolidsDone;
    }
    if (ScanWord(&p->in, &p->first) < 0 || ScanWord(&p->in, &p->second) < 0 || !Is(p->first, "outer") ||
        !Is(p->second, "loop"))
        return Step::kSyntaxError;
    for (int k = 0; k < 3; ++k)
        if (ReadVertex(p, k) != 4 || !Is(p->first, "vertex"))
            return Step::kSyntaxError;
    // The record is written before its closing words are checked, as the
    // program has always done; only counted records are ever read back.
    p->record.attribute = 0;
    if (!Append(out, p->record))
        return Step::kWriteError;
    if (ScanWord(&p->in, &p->first) < 0 || !Is(p->first, "endloop"))
        return Step::kSyntaxError;
    if (ScanWord(&p->in, &p->first) < 0 || !Is(p->first, "endfacet"))
        return Step::kSyntaxError;
    return Step::kFacet;
}

static int32_t Convert(Parser* p, const char* inputName, Output* out)
{
    ReadFirstLine(&p->in, &p->first);
    // The first word of the line, compared as a C string.
    const char* line = Str(p->first);
    size_t wordLength = 0;
    while (line[wordLength] != '\0' && !IsSpace(line[wordLength]))
        ++wordLength;
    if (wordLength != 5 || strncasecmp(line, "solid", 5) != 0) {
        ReportError(0x8000, "Nontext STL file");
        return kAsciiNotText;
    }
    // The header: what follows the word on its line, cut to 80 bytes.
    uint8_t head[kStlHeadSize] = {};
    strncpy(reinterpret_cast<char*>(head), line + wordLength, kStlHeaderSize);
    if (fwrite(head, 1, kStlHeadSize, out->file) != size_t(kStlHeadSize)) {
        ReportError(0x8004, out->name);
        return kAsciiFailed;
    }

    int32_t n = 0;
    for (;;) {
        const Step step = ReadFacet(p, out);
        if (step == Step::kWriteError)
            return kAsciiFailed;
        if (p->in.failed || p->first.failed || p->second.failed || p->number.failed) {
            if (ferror(p->in.file))
                ReportError(0x8002, inputName);
            else
                ReportError(40, nullptr);
            return kAsciiFailed;
        }
        if (step == Step::kSolidsDone)
            break;
        if (step == Step::kSyntaxError) {
            const size_t length = strlen(inputName) + strlen(Str(p->first)) + 32;
            char* text = static_cast<char*>(malloc(length));
            if (text != nullptr)
                snprintf(text, length, "Error in file %s >%s<", inputName, Str(p->first));
            ReportError(0x8000, text != nullptr ? text : "Error in file");
            free(text);
            if (n <= 10) {
                if (out->inBlock > 0)
                    Flush(out);
                return kAsciiFailed;
            }
            if (!Finish(out, n))
                return kAsciiFailed;
            char first[48];
            snprintf(first, sizeof first, "First %i facets read", int(n));
            ReportError(-1, first);
            return kAsciiOk;
        }
        ++n;
        if (n % 100 == 0)
            printf("%li\r", long(n));
    }
    printf("%li\n", long(n));
    return Finish(out, n) ? kAsciiOk : kAsciiFailed;
}

int32_t ConvertAsciiStl(FILE* in, const char* inputName, FILE* out, const char* outputName)
{
    Parser* p = new (std::nothrow) Parser;
    Output* o = new (std::nothrow) Output{out, outputName, {}, 0};
    int32_t result = kAsciiFailed;
    if (p == nullptr || o == nullptr) {
        ReportError(40, nullptr);
    } else {
        p->in.file = in;
        result = Convert(p, inputName, o);
        free(p->in.buf);
        free(p->first.data);
        free(p->second.data);
        free(p->number.data);
    }
    delete p;
    delete o;
    return result;
}
