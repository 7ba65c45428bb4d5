/*
 * Checks ReportError by the exact text it prints. Each case goes through Report, which captures
 * standard output while the call runs and expects the call to return 0 whatever the code. One test
 * walks a table of codes and texts, the other sends a very long text through the different message
 * forms.
 */
#include "common/report_error.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

std::string Report(int32_t code, const char* text)
{
    return test::CaptureStdout([&] { EXPECT_EQ(ReportError(code, text), 0); });
}

}  // namespace

TEST(ReportError, MessageFromTheLowTwelveBits)
{
    struct Case {
        int32_t code;
        const char* text;
        const char* out;
    };
    // The number that counts is code & 0xFFF: 0x1028 gives 0x28, which is 40; 0x80032 gives 0x32,
    // which is 50; -1 has all bits set and gives 4095. Messages 1, 2 and 3 run straight into the
    // text with no blank between.
    const Case cases[] = {
        {1, "a.stl", "\nFile not founda.stl"},
        {0x8001, "a.stl", "\nFile not founda.stl"},
        {2, "b.zyp", "\nRead errorb.zyp"},
        {0x8002, "b.zyp", "\nRead errorb.zyp"},
        {3, "c.stl", "\nWrite errorc.stl"},
        {40, nullptr, "\nCan't allocate memory"},
        {40, "", "\nCan't allocate memory"},
        // Bits above the low 12 change nothing, whichever they are.
        {0x1028, nullptr, "\nCan't allocate memory"},
        {0x7FFFF003, "d", "\nWrite errord"},
        {0x8000, "Damaged ZYP file", "\nDamaged ZYP file"},
        {0, "Invalid file format", "\nInvalid file format"},
        {0x7FFFF000, "x", "\nx"},
        // Any other number is printed, and only it ends in a blank.
        {0x80032, "e.stl", "\nError #50 e.stl"},
        {0x8004, "$TMPSTL.abc", "\nError #4 $TMPSTL.abc"},
        {-1, "First 3 facets read", "\nError #4095 First 3 facets read"},
        {4, nullptr, "\nError #4 "},
        {41, "", "\nError #41 "},
        {0x1000, "t", "\nt"},
        // Code 0 without a text is an empty line.
        {0, "", "\n"},
        {0, nullptr, "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(Report(c.code, c.text), c.out);
    }
}

TEST(ReportError, LongTextIsShownWhole)
{
    // 1004 characters in all, so a shorter fixed buffer on the way would show as a cut string.
    std::string name(1000, 'n');
    name += ".stl";
    EXPECT_EQ(Report(0x8001, name.c_str()), "\nFile not found" + name);
    EXPECT_EQ(Report(-1, name.c_str()), "\nError #4095 " + name);
    EXPECT_EQ(Report(0, name.c_str()), "\n" + name);
}
