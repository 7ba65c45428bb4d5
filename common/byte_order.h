// Little-endian loads and stores of unaligned words, on any host. Every file
// format of the program is little-endian.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline uint32_t LoadLe32(const uint8_t* p)
{
    uint32_t w;
    memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap32(w);
    return w;
}

inline uint16_t LoadLe16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

inline void StoreLe32(uint8_t* p, uint32_t w)
{
    if constexpr (std::endian::native == std::endian::big)
        w = __builtin_bswap32(w);
    memcpy(p, &w, 4);
}

inline void StoreLe16(uint8_t* p, uint16_t w)
{
    p[0] = uint8_t(w);
    p[1] = uint8_t(w >> 8);
}

// The bit pattern of a float, and back.
inline uint32_t FloatBits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

inline float BitsFloat(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}
