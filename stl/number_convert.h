// Characters to float, exactly as strtof converts them.
#pragma once

#include "stl/text.h"

// The common short decimal ("-1.234567e+01", sign, digits, one point and an
// exponent), converted in one pass: returns where the number ends, or null
// for anything the fast way cannot round correctly.
const char* ShortDecimal(const char* p, const char* last, float* out);

// Converts the characters first..last of a number as strtof does (decimal is
// false for hex, inf and nan); false when they hold no number. scratch is
// working space for the general conversion.
bool ConvertNumber(const char* first, const char* last, bool decimal, Text* scratch, float* out);
