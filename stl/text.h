// The bytes of a word or a number as the readers of text hold them, and the
// character classes of the C locale.
#pragma once

#include <cstddef>
#include <cstdint>

// A word keeps at most this many bytes; the rest of a longer one is read
// and dropped, so that memory does not grow with the input.
constexpr size_t kMaxWordBytes = 1 << 20;

// A growable, zero-terminated byte string. A word may hold zero bytes; like
// the C library's strings, it is compared and shown up to the first of them.
struct Text {
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    bool failed = false;  // an allocation failed; the text stays as it was
};

// Appends c; a text of kMaxWordBytes takes no more.
void AppendChar(Text* t, char c);
void AssignBytes(Text* t, const uint8_t* bytes, size_t n);
// Empties the text, keeping its memory.
void ClearText(Text* t);
// Makes room for size bytes and the terminating zero; false (and failed
// set) when memory ran out.
bool ReserveText(Text* t, size_t size);
void FreeText(Text* t);
// The text as a C string ("" while it holds nothing).
const char* CString(const Text& t);
// A keyword test as strcasecmp makes it (keyword in lower case), up to the
// text's first zero byte.
bool IsKeyword(const Text& t, const char* keyword);

// White space of the C locale.
inline bool IsSpace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline int Lower(int c)
{
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

inline bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}
