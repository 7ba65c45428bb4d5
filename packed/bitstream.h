// Bit streams of the packed format.
//
// Fields are stored least-significant bit first: a field of n bits starting at
// (pos, bit) fills bits bit .. bit+n-1 of the little-endian 32-bit word at
// buf[pos]. Fields are 0..25 bits wide, so with bit <= 7 one 32-bit load covers
// any field; a buffer that is read keeps 3 spare bytes after its data.
#pragma once

#include <cstdint>

// A stream being written: its user owns the buffer and keeps room in it for
// the fields it puts.
struct BitStream {
    uint8_t* buf = nullptr;
    int32_t pos = 0;         // byte that holds the next bit
    int32_t bit = 0;         // next bit within buf[pos], 0 = least significant
};

// A stream being read, over bytes it does not own; they must go on for 3
// bytes behind the last field read.
struct BitReader {
    const uint8_t* buf = nullptr;
    int32_t pos = 0;
    int32_t bit = 0;
};

constexpr int32_t kMaxFieldBits = 25;

void ResetBits(BitStream* s);
// Appends the low n bits of value. Invariant: the bits of buf[pos] at and above
// bit are 0, and no byte beyond pos has been touched.
void PutBits(int32_t value, int32_t n, BitStream* s);
// Takes the next n bits, zero-extended.
int32_t GetBits(int32_t n, BitReader* s);
// Bytes used by the fields put since the last ResetBits.
int32_t BitStreamLength(const BitStream& s);

// Number of binary digits of v >= 0; BitLength(0) = 1.
int32_t BitLength(int32_t v);

// Copy n words; dst[0] = src[0] - ref[0] (pack) or ref[0] + src[0] (unpack),
// as 32-bit integers with wrap-around.
void DeltaPack(uint32_t* dst, const uint32_t* src, const uint32_t* ref, int32_t n);
void DeltaUnpack(uint32_t* dst, const uint32_t* src, const uint32_t* ref, int32_t n);
