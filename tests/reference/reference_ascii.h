// The ASCII STL conversion read with the C library's formatted input, as a
// reference for the fast scanner: the same grammar, messages, progress and
// output bytes, every word and number taken by fscanf ("%ms", "%f").
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// in must hold the text with a carriage return before each line feed already
// dropped (see DropCarriageReturns) and must be seekable (fmemopen will do).
int32_t ReferenceConvertAsciiStl(FILE* in, const char* inputName, FILE* out, const char* outputName);

// Text-mode reading: a carriage return before a line feed reads as nothing.
std::string DropCarriageReturns(const std::string& bytes);
