#include "stl/text_scanner.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "stl/number_convert.h"

// ---------------------------------------------------------------------------
// The scanner.

constexpr size_t kBlock = 1 << 16;
// A token that ends within this many bytes is scanned in place.
constexpr size_t kLookahead = 256;
// Bytes kept from the mark on at most.
constexpr size_t kMaxMarkedBytes = 1 << 20;

void FreeScanner(Scanner* s)
{
    free(s->buf);
    s->buf = nullptr;
    s->capacity = 0;
}

// Reads more input behind what is held. False at the end of the input.
static bool Refill(Scanner* s)
{
    if (s->atEnd)
        return false;
    // Keep the last byte read (to step back over it) and what is marked, as
    // long as that is not much: going back further seeks the input.
    int64_t keep = s->base + int64_t(s->pos) - (s->pos > 0 ? 1 : 0);
    if (s->mark >= 0 && s->mark < keep && keep - s->mark <= int64_t(kMaxMarkedBytes))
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

void Seek(Scanner* s, int64_t offset)
{
    if (offset >= s->base && offset <= s->base + int64_t(s->end)) {
        s->pos = size_t(offset - s->base);
        return;
    }
    if (fseek(s->file, long(offset), SEEK_SET) != 0) {
        s->failed = true;
        s->atEnd = true;
        return;
    }
    s->base = offset;
    s->pos = 0;
    s->end = 0;
    s->atEnd = false;
}

static void EnsureAhead(Scanner* s, size_t n)
{
    if (s->end - s->pos < n && !s->atEnd)
        Refill(s);
}

int Peek(Scanner* s)
{
    if (s->pos == s->end && !Refill(s))
        return kEnd;
    return s->buf[s->pos];
}

int Get(Scanner* s)
{
    const int c = Peek(s);
    if (c != kEnd)
        ++s->pos;
    return c;
}

void SkipSpace(Scanner* s)
{
    for (;;) {
        while (s->pos < s->end && IsSpace(s->buf[s->pos]))
            ++s->pos;
        if (s->pos < s->end || !Refill(s))
            return;
    }
}

void SkipLine(Scanner* s)
{
    for (int c = Get(s); c != kEnd && c != '\n' && c != '\r'; c = Get(s)) {
    }
}

int ScanWord(Scanner* s, Text* w)
{
    SkipSpace(s);
    if (Peek(s) == kEnd)
        return -1;
    EnsureAhead(s, kLookahead);
    size_t q = s->pos;
    while (q < s->end && !IsSpace(s->buf[q]))
        ++q;
    if (q < s->end || s->atEnd) {
        AssignBytes(w, s->buf + s->pos, std::min(q - s->pos, kMaxWordBytes));
        s->pos = q;
        return 1;
    }
    // A word longer than what is held: what is held at a time, its first
    // kMaxWordBytes kept.
    ClearText(w);
    while (Peek(s) != kEnd) {
        size_t end = s->pos;
        while (end < s->end && !IsSpace(s->buf[end]))
            ++end;
        const size_t keep = std::min(end - s->pos, kMaxWordBytes - std::min(w->size, kMaxWordBytes));
        if (keep > 0 && ReserveText(w, w->size + keep)) {
            memcpy(w->data + w->size, s->buf + s->pos, keep);
            w->size += keep;
            w->data[w->size] = '\0';
        }
        s->pos = end;
        if (end < s->end)
            break;
    }
    return 1;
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
            AppendChar(t, char(c));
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

// "nan", "inf" or "infinity" behind their first letter c: 1 when taken
// whole, 0 on a mismatch.
template <class Input>
static int ScanNamedNumber(Input& in, int c)
{
    if (Lower(c) == 'n')
        return TakeLetters(in, "an") ? 1 : 0;
    if (!TakeLetters(in, "nf"))
        return 0;
    c = in.Get();
    if (Lower(c) == 'i')
        return TakeLetters(in, "nity") ? 1 : 0;
    if (c != kEnd)
        in.Unget();
    return 1;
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
    if (Lower(c) == 'n' || Lower(c) == 'i') {
        *decimal = false;
        return ScanNamedNumber(in, c);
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

// "%f": 1 when a number was read, 0 on a matching failure, -1 at the end of
// the input. Numbers are read in place; one that runs past the bytes held is
// read again byte by byte.
int ScanFloat(Scanner* s, Text* t, float* out)
{
    SkipSpace(s);
    EnsureAhead(s, kLookahead);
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
    ClearText(t);
    ScannerInput slow{s, t};
    r = ScanNumber(slow, &decimal);
    if (r != 1)
        return r;
    return ConvertNumber(CString(*t), CString(*t) + t->size, decimal, t, out) ? 1 : 0;
}
