// Words and numbers of a text, read exactly as the C library's formatted
// input reads them from the same bytes: "%s" takes a word (leading white
// space skipped), "%f" takes the longest prefix that forms a number and
// converts it as strtof does, consuming on a mismatch what the C library
// consumes. The input is read in blocks through a buffer that can keep the
// bytes from a marked offset on, so that reading can go back there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "stl/text.h"


constexpr int kEnd = -1;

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

void FreeScanner(Scanner* s);

int Peek(Scanner* s);  // the next byte, or kEnd
int Get(Scanner* s);   // the next byte, consumed, or kEnd
inline int64_t Tell(const Scanner& s)
{
    return s.base + int64_t(s.pos);
}
// Goes back (or on) to an offset: within what is held (at or after the
// mark, or behind the last byte read), else by seeking the input.
void Seek(Scanner* s, int64_t offset);
void SkipSpace(Scanner* s);
// Skips to the start of the next line; a line ends in a line feed or in a
// carriage return.
void SkipLine(Scanner* s);

// "%s": 1 when a word was read into w, -1 at the end of the input (w keeps
// what it held). A word longer than kMaxWordBytes keeps its first bytes.
int ScanWord(Scanner* s, Text* w);
// "%f": 1 when a number was read into *out, 0 on a matching failure, -1 at
// the end of the input. number is working space.
int ScanFloat(Scanner* s, Text* number, float* out);
