#include "packed/bitstream.h"

#include <gtest/gtest.h>

#include <cstdint>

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
        BitStream s;
        ASSERT_EQ(ResizeBuffer(&s.buf, 32), 0);
        ResetBits(&s);
        for (int k = 0; k < 3; ++k)
            PutBits(c.value[k], c.width[k], &s);
        EXPECT_EQ(BitStreamLength(s), c.length);
        for (int b = 0; b < c.length; ++b)
            EXPECT_EQ(s.buf[b], c.bytes[b]) << "byte " << b;
        ResizeBuffer(&s.buf, 0);
    }
}
