/*
 * Writes bit fields end to end and reads them back, carrying the byte position and bit offset from
 * call to call. ResetBits must come before the first PutBits, which ORs into the byte at pos.
 */
#include "packed/bitstream.h"

#include <cstring>

#include "common/byte_order.h"

static uint32_t LowBits(int32_t n)
{
    return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
}

void ResetBits(BitStream* s)
{
    s->pos = 0;
    s->bit = 0;
    s->buf[0] = 0;
}

void PutBits(int32_t value, int32_t n, BitStream* s)
{
    uint32_t acc = s->buf[s->pos] | ((uint32_t(value) & LowBits(n)) << s->bit);
    s->bit += n;
    while (s->bit >= 8) {
        s->buf[s->pos] = uint8_t(acc);
        s->pos += 1;
        // Cleared even when the field ends exactly on a byte boundary, so the buffer needs one
        // byte beyond the data.
        s->buf[s->pos] = 0;
        acc >>= 8;
        s->bit -= 8;
    }
    if (s->bit > 0)
        s->buf[s->pos] = uint8_t(acc);
}

int32_t GetBits(int32_t n, BitReader* s)
{
    const uint32_t w = LoadLe32(s->buf + s->pos) >> s->bit;
    const int32_t t = s->bit + n;
    // A 6-bit field read from bit 5 gives t = 11: one byte on, at bit 3.
    s->pos += t / 8;
    s->bit = t % 8;
    return int32_t(w & LowBits(n));
}

int32_t BitStreamLength(const BitStream& s)
{
    return s.pos + (s.bit > 0 ? 1 : 0);
}

int32_t BitLength(int32_t v)
{
    int32_t n = 1;
    for (uint32_t u = uint32_t(v) >> 1; u != 0; u >>= 1)
        ++n;
    return n;
}

// The first word is worked out before the copy, so dst may overlap src or ref.
void DeltaPack(uint32_t* dst, const uint32_t* src, const uint32_t* ref, int32_t n)
{
    // Word 0 is used whatever n is, so n must be at least 1.
    const uint32_t first = src[0] - ref[0];
    memmove(dst, src, size_t(n) * 4);
    dst[0] = first;
}

void DeltaUnpack(uint32_t* dst, const uint32_t* src, const uint32_t* ref, int32_t n)
{
    const uint32_t first = ref[0] + src[0];
    memmove(dst, src, size_t(n) * 4);
    dst[0] = first;
}
