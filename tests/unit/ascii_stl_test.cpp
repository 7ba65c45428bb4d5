#include "stl/ascii_stl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/reference/reference_ascii.h"
#include "tests/support/test_support.h"

namespace {

struct Conversion {
    int32_t result = -1;
    std::string out;     // standard output
    std::string bytes;   // the binary STL written
};

Conversion Convert(const std::string& text, bool reference)
{
    Conversion c;
    // The reference reads as text mode would: CR before LF dropped.
    std::string input = reference ? DropCarriageReturns(text) : text;
    FILE* in = input.empty() ? fopen("/dev/null", "rb") : fmemopen(input.data(), input.size(), "rb");
    FILE* out = tmpfile();
    c.out = test::CaptureStdout([&] {
        c.result = reference ? ReferenceConvertAsciiStl(in, "in.stl", out, "out.tmp")
                             : ConvertAsciiStl(in, "in.stl", out, "out.tmp", 1);
    });
    c.bytes = test::ReadStream(out);
    fclose(in);
    fclose(out);
    return c;
}

void ExpectSameAsReference(const std::string& text)
{
    const Conversion fast = Convert(text, false);
    const Conversion ref = Convert(text, true);
    EXPECT_EQ(fast.result, ref.result);
    EXPECT_EQ(fast.out, ref.out);
    EXPECT_EQ(fast.bytes, ref.bytes);
}

std::string FacetText(const std::string& normal, const std::string& a, const std::string& b, const std::string& c)
{
    return "facet normal " + normal + "\nouter loop\nvertex " + a + "\nvertex " + b + "\nvertex " + c +
           "\nendloop\nendfacet\n";
}

std::string Facets(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += FacetText("0 0 1", std::to_string(i) + " 0 0", std::to_string(i) + " 1 0", "0 0 " + std::to_string(i));
    return text;
}

}  // namespace

TEST(AsciiStl, ConvertsFacetsWithHeaderAndCount)
{
    const std::string text = "solid cube\n" + FacetText("0 0 -1", "0 0 0", "0 1 0", "1 1 0") + "endsolid cube\n";
    const Conversion c = Convert(text, false);
    EXPECT_EQ(c.result, kAsciiOk);
    EXPECT_EQ(c.out, "1\n");
    EXPECT_EQ(c.bytes, test::BinaryStl(" cube\n", {{{0, 0, -1}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}}}));
}

TEST(AsciiStl, ProgressEveryHundredFacets)
{
    const Conversion c = Convert("solid s\n" + Facets(250) + "endsolid\n", false);
    EXPECT_EQ(c.result, kAsciiOk);
    EXPECT_EQ(c.out, "100\r200\r250\n");
    ASSERT_EQ(c.bytes.size(), 84u + 250u * 50u);
    EXPECT_EQ(c.bytes.substr(80, 4), test::Le32(250));
}

TEST(AsciiStl, OutcomesOfTheGrammar)
{
    struct Case {
        const char* what;
        std::string text;
        int32_t result;
        std::string out;
        int32_t count;  // facets in the count field, -1 when no count is written
    };
    const std::string f = FacetText("0 0 1", "0 0 0", "1 0 0", "0 1 0");
    const Case cases[] = {
        {"mixed case keywords", "SOLID x\nFACET Normal 0 0 1\nOuter LOOP\nVERTEX 0 0 0\nvertex 1 0 0\nVeRtEx 0 1 0\n"
                                "ENDLOOP\nEndFacet\nENDSOLID x\n",
         kAsciiOk, "1\n", 1},
        {"end solid in two words", "solid\n" + f + "end solid\n", kAsciiOk, "1\n", 1},
        {"endsolid without a name", "solid\n" + f + "endsolid", kAsciiOk, "1\n", 1},
        {"one facet a line", "solid a\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop "
                             "endfacet\nendsolid\n",
         kAsciiOk, "1\n", 1},
        {"one token a line", "solid a\nfacet\nnormal\n0\n0\n1\nouter\nloop\nvertex\n0\n0\n0\nvertex\n1\n0\n0\nvertex\n0"
                             "\n1\n0\nendloop\nendfacet\nendsolid\n",
         kAsciiOk, "1\n", 1},
        {"missing endsolid after 10 facets", "solid a\n" + Facets(10), kAsciiFailed,
         "\nError in file in.stl >endfacet<", -1},
        {"missing endsolid after 11 facets", "solid a\n" + Facets(11), kAsciiOk,
         "\nError in file in.stl >endfacet<\nError #4095 First 11 facets read", 11},
        {"a fourth vertex", "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                            "vertex 1 1 0\nendloop\nendfacet\nendsolid\n",
         kAsciiFailed, "\nError in file in.stl >vertex<", -1},
        {"short facet head", "solid a\nfacet normal 0 0\nouter loop\n", kAsciiFailed, "\nError in file in.stl >facet<",
         -1},
        {"first line only", "solid x\n", kAsciiFailed, "\nError in file in.stl >solid x\n<", -1},
        {"endsolid with a word and three numbers", "solid\n" + f + "endsolid a 1 2 3\n", kAsciiFailed,
         "\nError in file in.stl >endsolid<", -1},
        {"not text", "solidity\n", kAsciiNotText, "\nNontext STL file", -1},
        {"empty", "", kAsciiNotText, "\nNontext STL file", -1},
        {"blank lines before solid", "\n\n  \nsolid a\n" + f + "endsolid\n", kAsciiOk, "1\n", 1},
        {"two solids", "solid a\n" + f + "endsolid a\nsolid b\n" + f + f + "endsolid b\n", kAsciiOk, "3\n", 3},
        {"text after the end is ignored", "solid a\n" + f + "endsolid a\ngarbage 1 2\n", kAsciiOk, "1\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Conversion got = Convert(c.text, false);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.out, c.out);
        if (c.count >= 0) {
            ASSERT_GE(got.bytes.size(), 84u);
            EXPECT_EQ(got.bytes.substr(80, 4), test::Le32(uint32_t(c.count)));
        }
        ExpectSameAsReference(c.text);
    }
}

TEST(AsciiStl, HeaderIsTheRestOfTheFirstLine)
{
    struct Case {
        std::string firstLine;
        std::string header;
    };
    const std::string longName(120, 'n');
    const Case cases[] = {
        {"solid abcd\n", " abcd\n"},
        {"solid\n", "\n"},
        {"solid abcd\r\n", " abcd\n"},
        {"solid " + longName + "\n", (" " + longName).substr(0, 80)},
        {"solid a\rfacet", " a\r"},  // a lone carriage return ends the line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstLine);
        const std::string text = c.firstLine + FacetText("0 0 1", "0 0 0", "1 0 0", "0 1 0") + "endsolid\n";
        const Conversion got = Convert(text, false);
        ASSERT_GE(got.bytes.size(), 84u);
        std::string header = c.header;
        header.resize(80, '\0');
        EXPECT_EQ(got.bytes.substr(0, 80), header);
        ExpectSameAsReference(text);
    }
}

// Numbers and words are taken as the C library's formatted input takes them,
// also where that is surprising: a number glued to a word, a lone sign, hex,
// inf and nan, overflow and underflow.
TEST(AsciiStl, NumbersAndWordsAsTheCLibraryReadsThem)
{
    const char* numbers[] = {
        "1.0",     "-0",      "+.5",       "1e5",      "1E+5",      "1e",        "1e+",       "1ex",
        "0x1p3",   "0x",      "0X1.8P+1",  "0x.8",     "0xg",       "inf",       "-Infinity", "infinite",
        "nan",     "-nan",    "nan(12)",   "nax",      "1e400",     "-1e-50",    "1e-40",     ".",
        "-",       "1.2.3",   "00x5",      "1,5",      "0e5",       "3.4028236e38",
        "0.1000000000000000055511151231257827021181583404541015625",
        "1.00000005960464477539062500000000000000000000000000000000000000000001",
    };
    for (const char* number : numbers) {
        SCOPED_TRACE(number);
        const std::string one = std::string(number);
        // The number in each of the twelve places, glued to the next word too.
        ExpectSameAsReference("solid t\nfacet normal " + one + " 0 1\nouter loop\nvertex 0 " + one +
                              " 0\nvertex 1 0 " + one + "\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n");
        ExpectSameAsReference("solid t\nfacet normal 0 0 " + one + "outer loop\nvertex 0 0 " + one +
                              "endloop\nendfacet\nendsolid\n");
    }
    std::string nul = "solid t\nfacet";
    nul += '\0';
    nul += "x normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n";
    ExpectSameAsReference(nul);
    ExpectSameAsReference("solid t\n" + std::string(100000, 'w') + " normal 0 0 1\n");
    ExpectSameAsReference("solid t\r\nfacet normal 0 0 1\r\nouter loop\r\nvertex 0 0 0\r\nvertex 1 0 0\r\n"
                          "vertex 0 1 0\r\nendloop\r\nendfacet\r\nendsolid t\r\n");
    ExpectSameAsReference("solid t\tx\tfacet\tnormal\t0\t0\t1\touter\tloop\tvertex\t0\t0\t0\tvertex\t1\t0\t0\t"
                          "vertex\t0\t1\t0\tendloop\tendfacet\tendsolid\n");
}

// Token soups drawn from the grammar's own words, numbers of every shape and
// white space of every kind.
TEST(AsciiStl, GeneratedInputsMatchTheCLibrary)
{
    const std::vector<std::string> pieces = {
        "facet", "normal", "outer", "loop", "vertex", "endloop", "endfacet", "endsolid", "end", "solid", "FACET",
        "0", "1", "-1.5", "2e3", "1e", "0x1p", "inf", "nan", "-", ".", "e5", "x", "1.0e-3", "0x1A", "infinity",
    };
    const std::vector<std::string> spaces = {" ", "\n", "\r\n", "\t", "\r", "", "  "};
    std::mt19937 random(20261222);
    for (int round = 0; round < 3000; ++round) {
        std::string text = random() % 8 == 0 ? "  \n" : "";
        text += random() % 4 == 0 ? "solid\n" : "solid name\r\n";
        const int tokens = int(random() % 80);
        // Mostly well-formed facets with damage here and there.
        for (int t = 0; t < tokens; ++t) {
            if (random() % 3 == 0) {
                text += FacetText("0 0 1", "0 0 0", "1 0 0", "0 1 0");
                continue;
            }
            text += pieces[random() % pieces.size()];
            text += spaces[random() % spaces.size()];
        }
        SCOPED_TRACE(text);
        ExpectSameAsReference(text);
        if (HasFailure())
            break;
    }
}

// Decimal numbers of every common shape convert exactly as strtof converts
// them: short significands, long ones, exponents near and beyond the powers
// of ten a float holds exactly, signs and zeros.
TEST(AsciiStl, DecimalNumbersRoundLikeStrtof)
{
    std::mt19937_64 random(5);
    std::string text = "solid numbers\n";
    for (int facet = 0; facet < 4000; ++facet) {
        std::string v[12];
        for (std::string& number : v) {
            const int digits = 1 + int(random() % 12);
            const int point = int(random() % (digits + 1));
            const bool dot = random() % 4 != 0;
            number.clear();
            if (random() % 3 == 0)
                number += '-';
            else if (random() % 5 == 0)
                number += '+';
            for (int d = 0; d < digits; ++d) {
                if (d == point && dot)
                    number += '.';
                number += char('0' + random() % 10);
            }
            if (random() % 2 == 0)
                number += std::string(random() % 2 ? "e" : "E") + (random() % 2 ? "-" : "+") +
                          std::to_string(random() % 48);
        }
        text += "facet normal " + v[0] + " " + v[1] + " " + v[2] + "\nouter loop\n";
        for (int k = 0; k < 3; ++k)
            text += "vertex " + v[3 + 3 * k] + " " + v[4 + 3 * k] + " " + v[5 + 3 * k] + "\n";
        text += "endloop\nendfacet\n";
    }
    text += "endsolid\n";
    ExpectSameAsReference(text);
}
