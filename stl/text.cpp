/*
 * Grows and edits the zero-terminated buffer behind words and numbers, with capacity counting the
 * terminator and a failed allocation leaving the old contents in place.
 */
#include "stl/text.h"

#include <cstdlib>
#include <cstring>

bool ReserveText(Text* t, size_t size)
{
    if (size + 1 <= t->capacity)
        return true;
    size_t grown = t->capacity < 64 ? 64 : t->capacity;
    // Size 100 needs 101 bytes, so 64 doubles to 128.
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

void AppendChar(Text* t, char c)
{
    if (t->size >= kMaxWordBytes || !ReserveText(t, t->size + 1))
        return;
    t->data[t->size++] = c;
    t->data[t->size] = '\0';
}

void AssignBytes(Text* t, const uint8_t* bytes, size_t n)
{
    if (!ReserveText(t, n))
        return;
    // bytes must lie outside the text's own buffer, which ReserveText may have moved.
    memcpy(t->data, bytes, n);
    t->size = n;
    t->data[n] = '\0';
}

void ClearText(Text* t)
{
    t->size = 0;
    if (t->data != nullptr)
        t->data[0] = '\0';
}

const char* CString(const Text& t)
{
    return t.data != nullptr ? t.data : "";
}

bool IsKeyword(const Text& t, const char* keyword)
{
    const size_t length = strlen(keyword);
    if (t.size < length)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (Lower(static_cast<unsigned char>(t.data[i])) != keyword[i])
            return false;
    // The size check above makes this byte readable; "solid" followed by a zero byte and more
    // still matches.
    return t.data[length] == '\0';
}

void FreeText(Text* t)
{
    free(t->data);
    *t = Text();
}
