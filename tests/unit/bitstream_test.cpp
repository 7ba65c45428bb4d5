#include "packed/bitstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "mesh/stl_model.h"

TEST(BitStream, FieldsLandOnTheirBytes)
{
    struct Case {
        int32_t value[3], width[3];
        uint8_t bytes[2];
        int32_t length;
    };
    const Case cases[] = {
        {{5, 17, 1}, {3, 5, 1}, {0x8D, 0x01}, 2},
        {{0, 0, 0}, {0, 0, 0}, {0x00, 0x00}, 0},
        {{-1, 0, 0}, {8, 0, 0}, {0xFF, 0x00}, 1},
        {{0x1FF, 3, 0}, {4, 2, 0}, {0x3F, 0x00}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value[0]);
        uint8_t buffer[33];
        BitStream s;
        s.buf = buffer;
        ResetBits(&s);
        for (int k = 0; k < 3; ++k)
            PutBits(c.value[k], c.width[k], &s);
        EXPECT_EQ(BitStreamLength(s), c.length);
        for (int b = 0; b < c.length; ++b)
            EXPECT_EQ(s.buf[b], c.bytes[b]) << "byte " << b;
    }
}

namespace {

// A stream over a 33-byte buffer whose bytes all start as fill, so that a
// byte the writer forgets to clear shows.
struct Stream {
    explicit Stream(uint8_t fill = 0xEE)
    {
        s.buf = buffer;
        memset(s.buf, fill, sizeof buffer);
        ResetBits(&s);
    }
    uint8_t buffer[33];
    BitStream s;
};

}  // namespace

TEST(BitStream, WideFieldAtBit7SpansFourBytes)
{
    Stream w;
    PutBits(0x55, 7, &w.s);
    PutBits(0x1ABCDEF, 25, &w.s);
    // 0x55 | 0x1ABCDEF << 7 = 0xD5E6F7D5, little-endian; 32 bits end on a
    // byte boundary, so the next byte is cleared and not counted.
    EXPECT_EQ(w.s.pos, 4);
    EXPECT_EQ(w.s.bit, 0);
    EXPECT_EQ(BitStreamLength(w.s), 4);
    const uint8_t expected[5] = {0xD5, 0xF7, 0xE6, 0xD5, 0x00};
    for (int b = 0; b < 5; ++b)
        EXPECT_EQ(w.s.buf[b], expected[b]) << "byte " << b;

    // Reads the expected array, not the writer's buffer, so matching errors in writer and reader
    // cannot cancel out.
    BitReader r;
    r.buf = expected;
    EXPECT_EQ(GetBits(7, &r), 0x55);
    EXPECT_EQ(GetBits(25, &r), 0x1ABCDEF);
    EXPECT_EQ(r.pos, 4);
    EXPECT_EQ(r.bit, 0);
}

TEST(BitStream, ZeroBitFieldsWriteNothingAndReadZero)
{
    Stream w;
    PutBits(5, 3, &w.s);
    // The -1 has every bit set, so a width that was not masked would show. The neighbours close up
    // around it: 5 | 1 << 3 = 0x0D.
    PutBits(-1, 0, &w.s);
    PutBits(1, 1, &w.s);
    EXPECT_EQ(w.s.pos, 0);
    EXPECT_EQ(w.s.bit, 4);
    EXPECT_EQ(w.s.buf[0], 0x0D);

    // With all bits set, a zero-width read gives 0 only if it really takes no bits.
    const uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    BitReader r;
    r.buf = ones;
    EXPECT_EQ(GetBits(0, &r), 0);
    EXPECT_EQ(r.pos, 0);
    EXPECT_EQ(r.bit, 0);
    EXPECT_EQ(GetBits(5, &r), 31);
    EXPECT_EQ(GetBits(0, &r), 0);
    EXPECT_EQ(r.pos, 0);
    EXPECT_EQ(r.bit, 5);
}

TEST(BitStream, OnlyTheLowBitsOfAValueAreStored)
{
    struct Case {
        int32_t value, n;
        int32_t stored;  // what GetBits(n) gives back
    };
    // Reading back does not extend the sign: -3 ends in the bits 11101, so a 5-bit field returns
    // 29. -(1 << 24) is 0xFF000000, whose low 25 bits are 1 << 24.
    const Case cases[] = {
        {0x1FF, 4, 0xF},
        {0x12345678, 25, 0x0345678},
        {-1, 1, 1},
        {-2, 3, 6},
        {-3, 5, 29},
        {-(1 << 24), 25, 1 << 24},
        {INT32_MIN, 25, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Stream w;
        // A set bit on either side shows a field that spills over.
        PutBits(1, 1, &w.s);
        PutBits(c.value, c.n, &w.s);
        PutBits(1, 1, &w.s);
        BitReader r;
        r.buf = w.s.buf;
        EXPECT_EQ(GetBits(1, &r), 1);
        EXPECT_EQ(GetBits(c.n, &r), c.stored);
        EXPECT_EQ(GetBits(1, &r), 1);
    }
}

// Random fields of every width, written and read back in one stream.
TEST(BitStream, MixedWidthsRoundTrip)
{
    // A fixed seed gives the same fields on each run, so a reported round and field can be
    // reproduced.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The lowest bits of a generator modulo 2^32 repeat after short periods, so they are
        // dropped.
        return seed >> 4;
    };
    for (int round = 0; round < 200; ++round) {
        // Twelve fields of at most 25 bits make 300 bits, or 38 bytes, so 64 are enough.
        uint8_t data[64] = {};
        BitStream w;
        w.buf = data;
        ResetBits(&w);
        int32_t value[12], width[12];
        int32_t bits = 0;
        for (int k = 0; k < 12; ++k) {
            width[k] = int32_t(next() % 26);
            value[k] = int32_t(next());
            PutBits(value[k], width[k], &w);
            bits += width[k];
        }
        ASSERT_EQ(BitStreamLength(w), (bits + 7) / 8);
        BitReader r;
        r.buf = data;
        for (int k = 0; k < 12; ++k) {
            const int32_t mask = width[k] == 0 ? 0 : int32_t((1u << width[k]) - 1);
            EXPECT_EQ(GetBits(width[k], &r), value[k] & mask) << "round " << round << " field " << k;
        }
        // The reader must stop at the exact bit where the writer did, not merely in the same byte.
        EXPECT_EQ(r.pos * 8 + r.bit, bits);
    }
}

TEST(BitStream, BitLength)
{
    // Zero still takes one bit. Otherwise the length steps up at each power of two: 255 needs 8
    // bits, 256 needs 9.
    const int32_t cases[][2] = {
        {0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {255, 8}, {256, 9},
        {(1 << 24) - 1, 24}, {1 << 24, 25}, {INT32_MAX, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BitLength(c[0]), c[1]) << c[0];
}

TEST(BitStream, DeltaCodingDiffersTheFirstWordOnly)
{
    const uint32_t ref[3] = {0x3F800000, 1, 2};  // x = 1.0
    const uint32_t vertices[][3] = {
        {0x40000000, 0x7FC00001, 0xFF800000},  // x = 2.0, NaN, -inf
        {0x00000000, 0x80000000, 0x7F800000},  // x wraps below the reference
        {0x3F800000, 0xFFFFFFFF, 0},           // equal x: difference 0
    };
    // Differences are taken on the bit patterns modulo 2^32: 0x40000000 - 0x3F800000 = 0x00800000,
    // and 0 - 0x3F800000 wraps to 0xC0800000.
    const uint32_t difference[] = {0x00800000, 0xC0800000, 0};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        uint32_t packed[3], unpacked[3];
        DeltaPack(packed, vertices[i], ref, 3);
        EXPECT_EQ(packed[0], difference[i]);
        // The reference words 1 and 2 are nonzero, so subtracting them here by mistake would show.
        EXPECT_EQ(packed[1], vertices[i][1]);
        EXPECT_EQ(packed[2], vertices[i][2]);
        DeltaUnpack(unpacked, packed, ref, 3);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(unpacked[k], vertices[i][k]);
    }

    // x = -0.0 after x = 0.0: the bit patterns differ by the sign bit.
    const float zero = 0.0f, minusZero = -0.0f;
    uint32_t a[3] = {}, b[3] = {};
    memcpy(&a[0], &zero, 4);
    memcpy(&b[0], &minusZero, 4);
    uint32_t packed[3];
    DeltaPack(packed, b, a, 3);
    EXPECT_EQ(packed[0], 0x80000000u);
    // The unpacker decodes in place, into the reference itself.
    DeltaUnpack(a, packed, a, 3);
    EXPECT_EQ(a[0], 0x80000000u);
}

TEST(BitStream, LittleEndianWords)
{
    uint8_t bytes[7] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    EXPECT_EQ(LoadLe32(bytes), 0x04030201u);
    EXPECT_EQ(LoadLe32(bytes + 3), 0x07060504u);  // unaligned
    EXPECT_EQ(LoadLe16(bytes + 1), 0x0302u);
    // Written at an odd offset; the comparison of all seven bytes also shows that bytes 0, 5 and 6
    // keep their values.
    StoreLe32(bytes + 1, 0xA1B2C3D4u);
    const uint8_t stored[7] = {0x01, 0xD4, 0xC3, 0xB2, 0xA1, 0x06, 0x07};
    EXPECT_EQ(memcmp(bytes, stored, 7), 0);
    StoreLe16(bytes + 5, 0xBEEF);
    EXPECT_EQ(bytes[5], 0xEF);
    EXPECT_EQ(bytes[6], 0xBE);
}
