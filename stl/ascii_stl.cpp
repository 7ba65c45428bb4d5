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

static bool Reserve(Text* t, size_t size)
{
    if (size + 1 <= t->capacity)
        return true;
    size_t grown = t->capacity < 64 ? 64 : t->capacity;
    while (grown < size + 1)
        grown *= 2;
    char* data = static_cast<char*>(realloc(t->data, grown));
    if (data == nullptr) {
        t->failed = true;
        return false;
    }
    t->data = data;
    t->capacity = grown;
    return true;
}

static void Push(Text* t, char c)
{
    if (!Reserve(t, t->size + 1))
        return;
    t->data[t->size++] = c;
    t->data[t->size] = '\0';
}

static void Assign(Text* t, const uint8_t* bytes, size_t n)
{
    if (!Reserve(t, n))
        return;
    memcpy(t->data, bytes, n);
    t->size = n;
    t->data[n] = '\0';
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

static int Lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// A keyword test as strcasecmp makes it: up to the word's first zero byte.
static bool Is(const Text& t, const char* keyword)
{
    const size_t length = strlen(keyword);
    if (t.size < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (Lower(static_cast<unsigned char>(t.data[i])) != keyword[i])
            return false;
    return t.data[length] == '\0';
}

// ---------------------------------------------------------------------------
// The scanner reads the input in blocks. A mark keeps the bytes from a
// position on, so that reading can go back there.

constexpr int kEnd = -1;
constexpr size_t kBlock = 1 << 16;
// A token that ends within this many bytes is scanned in place.
constexpr size_t kLookahead = 256;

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

// Reads more input behind what is held. False at the end of the input.
static bool Refill(Scanner* s)
{
    if (s->atEnd)
        return false;
    // Keep the last byte read (to step back over it) and everything marked.
    int64_t keep = s->base + int64_t(s->pos) - (s->pos > 0 ? 1 : 0);
    if (s->mark >= 0 && s->mark < keep)
        keep = s->mark;
    const size_t drop = size_t(keep - s->base);
    if (drop > 0)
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

static void Ahead(Scanner* s, size_t n)
{
    if (s->end - s->pos < n && !s->atEnd)
        Refill(s);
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
    for (;;) {
        while (s->pos < s->end && IsSpace(s->buf[s->pos]))
            ++s->pos;
        if (s->pos < s->end || !Refill(s))
            return;
    }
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
    Ahead(s, kLookahead);
    size_t q = s->pos;
    while (q < s->end && !IsSpace(s->buf[q]))
        ++q;
    if (q < s->end || s->atEnd) {
        Assign(w, s->buf + s->pos, q - s->pos);
        s->pos = q;
        return 1;
    }
    // A word longer than what is held: byte by byte.
    Clear(w);
    for (int c = Peek(s); c != kEnd && !IsSpace(c); c = Peek(s)) {
        Push(w, char(c));
        ++s->pos;
    }
    return 1;
}

static bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

static bool IsHexDigit(int c)
{
    return IsDigit(c) || (Lower(c) >= 'a' && Lower(c) <= 'f');
}

// Input for the number reader: bytes held in memory, read in place. more says
// that input goes on behind end; reaching end then is an overrun, and the
// number is read again from the scanner.
struct SpanInput {
    const uint8_t* p;
    const uint8_t* end;
    bool more;
    bool overrun = false;
    int Get()
    {
        if (p < end)
            return *p++;
        overrun = overrun || more;
        return kEnd;
    }
    void Unget() { --p; }
};

// Input for the number reader from the scanner, gathering every character.
struct ScannerInput {
    Scanner* s;
    Text* t;
    int Get()
    {
        const int c = ::Get(s);
        if (c != kEnd)
            Push(t, char(c));
        return c;
    }
    void Unget()
    {
        --s->pos;
        --t->size;
        t->data[t->size] = '\0';
    }
};

// Reads the letters of rest; a mismatch is consumed, as the C library
// consumes it.
template <class Input>
static bool TakeLetters(Input& in, const char* rest)
{
    for (; *rest != '\0'; ++rest) {
        const int c = in.Get();
        if (c == kEnd || Lower(c) != *rest)
            return false;
    }
    return true;
}

// The characters of "%f", as the C library's formatted input takes them: 1
// when they may form a number (decimal is false for hex, inf and nan), 0 on
// a matching failure (with what the C library consumes consumed), -1 at the
// end of the input. The characters taken are those read and not put back.
template <class Input>
static int ScanNumber(Input& in, bool* decimal)
{
    int c = in.Get();
    if (c == kEnd)
        return -1;
    size_t n = 0;      // characters of the number so far
    int last = 0;      // the last of them, in lower case
    auto take = [&](int ch) {
        ++n;
        last = Lower(ch);
    };
    size_t sign = 0;
    if (c == '-' || c == '+') {
        take(c);
        sign = 1;
        c = in.Get();
        if (c == kEnd)
            return 0;
    }
    if (Lower(c) == 'n') {
        *decimal = false;
        return TakeLetters(in, "an") ? 1 : 0;
    }
    if (Lower(c) == 'i') {
        *decimal = false;
        if (!TakeLetters(in, "nf"))
            return 0;
        c = in.Get();
        if (Lower(c) == 'i')
            return TakeLetters(in, "nity") ? 1 : 0;
        if (c != kEnd)
            in.Unget();
        return 1;
    }
    bool hex = false;
    bool gotDigit = false;
    if (c == '0') {
        take(c);
        c = in.Get();
        if (Lower(c) == 'x') {
            take(c);
            hex = true;
            c = in.Get();
        } else {
            gotDigit = true;
        }
    }
    const int expChar = hex ? 'p' : 'e';
    bool gotDot = false;
    bool gotExp = false;
    while (c != kEnd) {
        if (IsDigit(c) || (hex && !gotExp && IsHexDigit(c))) {
            take(c);
            gotDigit = true;
        } else if (gotExp && last == expChar && (c == '-' || c == '+')) {
            take(c);
        } else if (gotDigit && !gotExp && Lower(c) == expChar) {
            take(c);
            gotExp = true;
            gotDot = true;
        } else if (!gotDot && c == '.') {
            take(c);
            gotDot = true;
        } else {
            in.Unget();
            break;
        }
        c = in.Get();
    }
    *decimal = !hex;
    if (n == sign || (hex && n == sign + 2))
        return 0;
    return 1;
}

// The common short decimal ("-1.234567e+01"): a significand of at most 2^24
// and a power of ten of at most 10^10 are both exact in a float, so one float
// multiplication or division rounds the value correctly. Returns where the
// number ends, or null for anything else, which is left to the general
// conversion.
static const char* ShortDecimal(const char* p, const char* last, float* out)
{
    static const float kPowers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    const bool negative = p < last && *p == '-';
    if (p < last && (*p == '-' || *p == '+'))
        ++p;
    uint32_t w = 0;
    int scale = 0;
    bool dot = false;
    int digits = 0;
    for (; p < last; ++p) {
        if (IsDigit(*p)) {
            if (w > (1u << 24))
                return nullptr;
            w = w * 10 + uint32_t(*p - '0');
            scale -= dot ? 1 : 0;
            ++digits;
        } else if (*p == '.' && !dot) {
            dot = true;
        } else {
            break;
        }
    }
    if (digits == 0 || w > (1u << 24))
        return nullptr;
    if (p < last && Lower(*p) == 'e') {
        if (++p == last)
            return nullptr;
        const bool down = *p == '-';
        if ((*p == '-' || *p == '+') && ++p == last)
            return nullptr;
        if (!IsDigit(*p))
            return nullptr;
        int exponent = 0;
        for (; p < last && IsDigit(*p); ++p) {
            if (exponent >= 1000)
                return nullptr;
            exponent = exponent * 10 + (*p - '0');
        }
        scale += down ? -exponent : exponent;
    }
    float value = float(w);
    if (w != 0) {
        if (scale < -10 || scale > 10)
            return nullptr;
        value = scale < 0 ? value / kPowers[-scale] : value * kPowers[scale];
    }
    *out = negative ? -value : value;
    return p;
}

// Converts the characters of a number as strtof does: the longest prefix that
// forms a number, correctly rounded. A decimal that from_chars takes whole is
// done there; anything else (hex, inf, nan, an incomplete exponent, underflow
// and overflow) goes to strtof itself, through t.
static bool ConvertNumber(const char* first, const char* last, bool decimal, Text* t, float* out)
{
    float value;
    if (decimal && ShortDecimal(first, last, out) == last)
        return true;
    if (decimal && last - first < 64) {
        const char* from = *first == '+' ? first + 1 : first;
        const auto [ptr, ec] = std::from_chars(from, last, value, std::chars_format::general);
        if (ec == std::errc() && ptr == last) {
            *out = value;
            return true;
        }
    }
    if (first != t->data)
        Assign(t, reinterpret_cast<const uint8_t*>(first), size_t(last - first));
    char* stop = nullptr;
    value = strtof(Str(*t), &stop);
    if (stop == Str(*t))
        return false;
    *out = value;
    return true;
}

// "%f": 1 when a number was read, 0 on a matching failure, -1 at the end of
// the input. Numbers are read in place; one that runs past the bytes held is
// read again byte by byte.
static int ScanFloat(Scanner* s, Text* t, float* out)
{
    SkipSpace(s);
    Ahead(s, kLookahead);
    // Most numbers are plain decimals followed by white space, where the C
    // library stops too: they are converted in the same pass.
    const char* token = reinterpret_cast<const char*>(s->buf + s->pos);
    const char* held = reinterpret_cast<const char*>(s->buf + s->end);
    float value;
    const char* tokenEnd = ShortDecimal(token, held, &value);
    if (tokenEnd != nullptr && (tokenEnd < held ? IsSpace(*tokenEnd) : s->atEnd)) {
        s->pos += size_t(tokenEnd - token);
        *out = value;
        return 1;
    }
    SpanInput span{s->buf + s->pos, s->buf + s->end, !s->atEnd};
    bool decimal = true;
    int r = ScanNumber(span, &decimal);
    if (!span.overrun) {
        const char* first = reinterpret_cast<const char*>(s->buf + s->pos);
        s->pos = size_t(span.p - s->buf);
        if (r != 1)
            return r;
        return ConvertNumber(first, reinterpret_cast<const char*>(span.p), decimal, t, out) ? 1 : 0;
    }
    Clear(t);
    ScannerInput slow{s, t};
    r = ScanNumber(slow, &decimal);
    if (r != 1)
        return r;
    return ConvertNumber(Str(*t), Str(*t) + t->size, decimal, t, out) ? 1 : 0;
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
