#include "stl/text_scanner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/byte_layout.h"

namespace {

// One step of a read: a word ("%s") or a number ("%f").
struct Step {
    bool number;
    int result;        // 1, 0 (matching failure) or -1 (end of input)
    std::string word;  // as shown up to its first zero byte
    uint32_t bits;     // of the number
};

// Reads text with the scanner, a word or a number by the pattern, and the
// same bytes with fscanf; both must agree step by step, also on what the
// input holds at the end.
void ExpectSameAsFscanf(const std::string& text, const std::string& pattern)
{
    SCOPED_TRACE(testing::Message() << "text \"" << text.substr(0, 80) << "\" (" << text.size() << " bytes), pattern "
                                    << pattern);
    std::string bytes = text;
    FILE* mine = fmemopen(bytes.data(), bytes.size(), "rb");
    std::string copy = text;
    FILE* theirs = fmemopen(copy.data(), copy.size(), "rb");
    ASSERT_TRUE(mine != nullptr && theirs != nullptr);
    Scanner s;
    s.file = mine;
    Text word, number;
    for (char kind : pattern) {
        if (kind == 's') {
            static char buf[100000];
            const int expected = fscanf(theirs, "%99999s", buf);
            const int got = ScanWord(&s, &word);
            ASSERT_EQ(got, expected == EOF ? -1 : expected);
            if (got == 1) {
                EXPECT_STREQ(CString(word), buf);
            }
        } else {
            float expectedValue = 0.0f;
            const int expected = fscanf(theirs, "%f", &expectedValue);
            float value = 0.0f;
            const int got = ScanFloat(&s, &number, &value);
            ASSERT_EQ(got, expected == EOF ? -1 : expected);
            if (got == 1) {
                EXPECT_EQ(test::Bits(value), test::Bits(expectedValue));
            }
        }
    }
    // What is left to read is the same.
    std::string rest;
    for (int c = Get(&s); c != kEnd; c = Get(&s))
        rest += char(c);
    std::string theirRest;
    for (int c = fgetc(theirs); c != EOF; c = fgetc(theirs))
        theirRest += char(c);
    EXPECT_EQ(rest, theirRest);
    FreeScanner(&s);
    FreeText(&word);
    FreeText(&number);
    fclose(mine);
    fclose(theirs);
}

}  // namespace

TEST(TextScanner, NumbersAndTheirRestsAsFscanfReadsThem)
{
    const char* numbers[] = {
        "1.0",  "-0",    "+.5",      "1e5",  "1E+5",        "1e",     "1e+",     "1ex",  "0x1p3",  "0x",
        "0X1.8P+1", "0x.8", "0xg",   "inf",  "-Infinity",   "infinite", "nan",   "-nan", "nan(12)", "nax",
        "1e400", "-1e-50", "1e-40",  ".",    "-",           "1.2.3",  "00x5",    "1,5",  "0e5",    "3.4028236e38",
        "0.1000000000000000055511151231257827021181583404541015625", "-7.000000e+00", "6.999723e-01",
        "16777217", "1677721.7e1", "123456789012345678901234567890",
    };
    for (const char* n : numbers) {
        ExpectSameAsFscanf(std::string(n), "fs");
        ExpectSameAsFscanf(std::string("  ") + n + " tail", "fs");
        ExpectSameAsFscanf(std::string(n) + "word", "fs");
    }
}

TEST(TextScanner, WordsAsFscanfReadsThem)
{
    std::string longWord(70000, 'w');
    longWord += " next";
    const std::vector<std::string> texts = {
        "", "   ", "word", "  two words\n", "tab\tand\vform\ffeed\rcarriage", std::string("zero\0byte", 9),
        longWord, "\n\n\nlate",
    };
    for (const std::string& t : texts)
        ExpectSameAsFscanf(t, "sss");
}

// Random soups of number-like pieces, read in random patterns, past the
// scanner's block size.
TEST(TextScanner, GeneratedTextsMatchFscanf)
{
    const std::vector<std::string> pieces = {"0", "1", "-1.5", "2e3", "1e", "0x1p", "inf", "nan", "-", ".",
                                             "e5", "x", "1.0e-3", "0x1A", "infinity", "facet", "+"};
    const std::vector<std::string> spaces = {" ", "\n", "\r\n", "\t", "", "  "};
    std::mt19937 random(20261223);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        std::string pattern;
        const int n = int(random() % 40);
        for (int t = 0; t < n; ++t) {
            text += pieces[random() % pieces.size()];
            text += spaces[random() % spaces.size()];
            pattern += random() % 3 == 0 ? 's' : 'f';
        }
        if (round % 50 == 0)
            text = std::string(70000, ' ') + text;
        ExpectSameAsFscanf(text, pattern + "s");
        if (HasFailure())
            break;
    }
}
