// Bit patterns of floats and little-endian words, for laying out inputs and
// reading outputs byte by byte. Header-only and free of GoogleTest: the fuzz
// targets use it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace test {

inline uint32_t Bits(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    return bits;
}

inline std::string Le16(uint16_t value)
{
    return {char(value & 0xFF), char(value >> 8)};
}

inline std::string Le32(uint32_t value)
{
    return {char(value & 0xFF), char((value >> 8) & 0xFF), char((value >> 16) & 0xFF), char(value >> 24)};
}

inline std::string LeFloat(float value)
{
    return Le32(Bits(value));
}

inline uint32_t Le32At(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace test
