#include "stl/number_convert.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

// The common short decimal ("-1.234567e+01"): a significand of at most 2^24
// and a power of ten of at most 10^10 are both exact in a float, so one float
// multiplication or division rounds the value correctly. Returns where the
// number ends, or null for anything else, which is left to the general
// conversion.
const char* ShortDecimal(const char* p, const char* last, float* out)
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
bool ConvertNumber(const char* first, const char* last, bool decimal, Text* t, float* out)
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
        AssignBytes(t, reinterpret_cast<const uint8_t*>(first), size_t(last - first));
    char* stop = nullptr;
    value = strtof(CString(*t), &stop);
    if (stop == CString(*t))
        return false;
    *out = value;
    return true;
}

