#include "stl/number_convert.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "tests/support/byte_layout.h"
#include "tests/support/test_support.h"

namespace {

uint32_t Converted(const std::string& number)
{
    Text scratch;
    float value = -1.0f;
    EXPECT_TRUE(ConvertNumber(number.data(), number.data() + number.size(), true, &scratch, &value)) << number;
    FreeText(&scratch);
    return test::Bits(value);
}

}  // namespace

// Decimals of every common shape convert as strtof converts them: short
// significands, long ones, exponents near and beyond the powers of ten a
// float holds exactly, signs, zeros, underflow and overflow.
TEST(NumberConvert, DecimalsRoundLikeStrtof)
{
    std::mt19937_64 random(7);
    for (int round = 0; round < 200000; ++round) {
        const std::string number = test::RandomDecimal(random, 14, 60);
        ASSERT_EQ(Converted(number), test::Bits(strtof(number.c_str(), nullptr))) << number;
    }
}

TEST(NumberConvert, ShortDecimalsStopWhereTheNumberEnds)
{
    struct Case {
        const char* text;
        size_t length;  // of the number; 0 when the fast way declines it
    };
    const Case cases[] = {
        {"-7.000000e+00 ", 13}, {"1.5x", 3}, {"16777216", 8}, {"16777217", 0}, {"1e11", 0}, {"1e", 0},
        {"", 0}, {"-", 0}, {".", 0}, {"0.0000000001", 12}, {"1e-11", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const char* end = c.text + strlen(c.text);
        float value = 0.0f;
        const char* stop = ShortDecimal(c.text, end, &value);
        if (c.length == 0) {
            EXPECT_EQ(stop, nullptr);
            continue;
        }
        ASSERT_NE(stop, nullptr);
        EXPECT_EQ(size_t(stop - c.text), c.length);
        EXPECT_EQ(test::Bits(value), test::Bits(strtof(std::string(c.text, c.length).c_str(), nullptr)));
    }
}
