#include "stl/ascii_stl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/reference/reference_ascii.h"
#include "tests/support/test_support.h"

namespace {

// What one run leaves to compare. The result stays -1 when the streams could not be opened, and
// bytes stays empty when the caller brought its own output stream.
struct Conversion {
    int32_t result = -1;
    std::string out;     // standard output
    std::string bytes;   // the binary STL written
};

// The ways the conversion reads: a memory stream facet by facet, and a plain
// file in windows, on one thread with the program's own windows and on
// several with windows so short that their ends fall everywhere in a short
// text (a facet of these tests takes some 90 bytes), or so close that facets
// run past them.
struct Reading {
    // Shown in the trace of a failure, the only sign of which reading went wrong, since the
    // readings share the same expectations.
    const char* what;
    // True for a temporary file, false for a stream over the string in memory, which has no file
    // descriptor behind it.
    bool file;
    int32_t threads;
    // Length and reach in bytes; empty braces leave the defaults of AsciiWindows.
    AsciiWindows windows;
};

// Tests pick the first two entries by index, as the memory stream and the file with default
// windows, so new readings belong at the end.
const std::vector<Reading> kReadings = {
    {"memory stream", false, 1, {}},
    {"file, one thread", true, 1, {}},
    {"file, 4 threads, windows of 7 bytes", true, 4, {7, 256}},
    {"file, 3 threads, windows of 100 bytes", true, 3, {100, 150}},
    {"file, 2 threads, facets running past windows of 61 bytes", true, 2, {61, 30}},
};

// Opens the bytes for reading from their start, or returns null when no stream could be made,
// which the callers check. The memory stream reads the string in place, so the string must outlive
// it; the cast only drops a const that mode "rb" respects.
FILE* OpenInput(const std::string& bytes, bool file)
{
    // An empty text is read from /dev/null because fmemopen may refuse a buffer of size zero.
    if (!file)
        return bytes.empty() ? fopen("/dev/null", "rb")
                             : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    FILE* in = tmpfile();
    // The flush moves the bytes from the stream's buffer into the file itself, where a read
    // through the file descriptor finds them.
    if (in != nullptr && (fwrite(bytes.data(), 1, bytes.size(), in) != bytes.size() || fflush(in) != 0))
        ADD_FAILURE() << "cannot write the input file";
    // Writing left the position at the end. Going back to the start is also what C requires
    // between writing to a stream and reading from it.
    if (in != nullptr)
        rewind(in);
    return in;
}

// Runs one conversion in the given manner. Without out, the binary goes to a temporary file that
// is read back into bytes and closed here; a stream passed as out stays open and belongs to the
// caller, who gets no bytes back. The names "in.stl" and "out.tmp" are only labels here: they are
// what the expected error messages quote.
Conversion Convert(const std::string& text, const Reading& reading, FILE* out = nullptr)
{
    Conversion c;
    FILE* in = OpenInput(text, reading.file);
    FILE* written = out != nullptr ? out : tmpfile();
    if (in == nullptr || written == nullptr) {
        ADD_FAILURE() << "cannot open the streams";
        return c;
    }
    // Only the conversion runs inside the capture, so out can be compared exactly, down to
    // carriage returns and the missing newline after an error.
    c.out = test::CaptureStdout(
        [&] { c.result = ConvertAsciiStl(in, "in.stl", written, "out.tmp", reading.threads, reading.windows); });
    if (out == nullptr) {
        c.bytes = test::ReadStream(written);
        fclose(written);
    }
    fclose(in);
    return c;
}

// Shorthand for the facet-by-facet reading from memory, for checks that need a single result.
Conversion Convert(const std::string& text)
{
    return Convert(text, kReadings[0]);
}

// Runs the reference on the same text under the same two file names, so that messages quoting them
// can match word for word. The cleaned copy of the text has to live until the stream over it is
// closed.
Conversion ConvertReference(const std::string& text)
{
    Conversion c;
    // The reference reads as text mode would: CR before LF dropped.
    std::string input = DropCarriageReturns(text);
    FILE* in = input.empty() ? fopen("/dev/null", "rb") : fmemopen(input.data(), input.size(), "rb");
    FILE* out = tmpfile();
    c.out = test::CaptureStdout([&] { c.result = ReferenceConvertAsciiStl(in, "in.stl", out, "out.tmp"); });
    c.bytes = test::ReadStream(out);
    fclose(in);
    fclose(out);
    return c;
}

// Converts with the reference once and holds every given reading to it. The bytes are compared
// after failures too, so a conversion that gives up must leave behind the same partial output as
// the reference.
void ExpectSameAsReference(const std::string& text, const std::vector<Reading>& readings = kReadings)
{
    const Conversion ref = ConvertReference(text);
    for (const Reading& reading : readings) {
        SCOPED_TRACE(reading.what);
        const Conversion fast = Convert(text, reading);
        EXPECT_EQ(fast.result, ref.result);
        EXPECT_EQ(fast.out, ref.out);
        EXPECT_EQ(fast.bytes, ref.bytes);
    }
}

// Each argument stands for three numbers but is pasted in unchecked, so a test can pass damaged
// numbers or the wrong count of them.
std::string FacetText(const std::string& normal, const std::string& a, const std::string& b, const std::string& c)
{
    return "facet normal " + normal + "\nouter loop\nvertex " + a + "\nvertex " + b + "\nvertex " + c +
           "\nendloop\nendfacet\n";
}

// The facet number goes into the corners: facet 7 has (7,0,0), (7,1,0) and (0,0,7). A facet lost,
// doubled or out of order therefore changes the bytes written, as it would not with equal facets.
std::string Facets(int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += FacetText("0 0 1", std::to_string(i) + " 0 0", std::to_string(i) + " 1 0", "0 0 " + std::to_string(i));
    return text;
}

}  // namespace

// The smallest complete case, with the whole output written out. The header is what follows
// "solid" on the first line, its space and newline included.
TEST(AsciiStl, ConvertsFacetsWithHeaderAndCount)
{
    const std::string text = "solid cube\n" + FacetText("0 0 -1", "0 0 0", "0 1 0", "1 1 0") + "endsolid cube\n";
    for (const Reading& reading : kReadings) {
        SCOPED_TRACE(reading.what);
        const Conversion c = Convert(text, reading);
        EXPECT_EQ(c.result, kAsciiOk);
        EXPECT_EQ(c.out, "1\n");
        EXPECT_EQ(c.bytes, test::BinaryStl(" cube\n", {{{0, 0, -1}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}}}));
    }
}

// The running count is shown at each full hundred with a carriage return, and the total ends the
// line: 250 facets give 100, 200, then 250 with a newline. The file has 80 bytes of header, 4 of
// count and 250 records of 50 bytes, 12584 in all.
TEST(AsciiStl, ProgressEveryHundredFacets)
{
    for (const Reading& reading : kReadings) {
        SCOPED_TRACE(reading.what);
        const Conversion c = Convert("solid s\n" + Facets(250) + "endsolid\n", reading);
        EXPECT_EQ(c.result, kAsciiOk);
        EXPECT_EQ(c.out, "100\r200\r250\n");
        ASSERT_EQ(c.bytes.size(), 84u + 250u * 50u);
        EXPECT_EQ(c.bytes.substr(80, 4), test::Le32(250));
    }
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
        // A "solid" line that the input ends behind: the end of the input.
        {"a last solid line", "solid\nendsolid\nsolid", kAsciiOk, "0\n", 0},
        {"a last solid line after 2 facets", "solid\n" + f + f + "endsolid\nsolid", kAsciiOk, "2\n", 2},
        {"a last solid line with a name and blanks after 11 facets", "solid\n" + Facets(11) + "endsolid\nsolid b\n \n",
         kAsciiOk, "11\n", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Reading& reading : kReadings) {
            SCOPED_TRACE(reading.what);
            const Conversion got = Convert(c.text, reading);
            EXPECT_EQ(got.result, c.result);
            EXPECT_EQ(got.out, c.out);
            if (c.count >= 0) {
                ASSERT_GE(got.bytes.size(), 84u);
                EXPECT_EQ(got.bytes.substr(80, 4), test::Le32(uint32_t(c.count)));
            }
        }
        ExpectSameAsReference(c.text);
    }
}

// A header keeps the line end and is cut at 80 bytes: the name of 120 letters leaves its leading
// space and 79 letters. A carriage return before a newline vanishes, while a lone one stays as the
// last character.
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
        // After the lone carriage return the text goes on with "facetfacet", which is no keyword,
        // so only the header is checked directly here and the outcome is left to the comparison.
        const std::string text = c.firstLine + FacetText("0 0 1", "0 0 0", "1 0 0", "0 1 0") + "endsolid\n";
        const Conversion got = Convert(text);
        ASSERT_GE(got.bytes.size(), 84u);
        std::string header = c.header;
        // Shorter headers are padded with zero bytes, as in the file; the cut one already has 80.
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
        // Glued to the next word, a number may take letters from it: "0x" before "endloop" reads
        // as "0xe", because e is a hex digit, and leaves "ndloop". Both conversions must stop at
        // the same character.
        ExpectSameAsReference("solid t\nfacet normal 0 0 " + one + "outer loop\nvertex 0 0 " + one +
                              "endloop\nendfacet\nendsolid\n");
    }
    // The zero byte is appended by itself because a string built from a literal would end there.
    // Formatted input does not count it as white space, so the word runs on to the x, while a C
    // string comparison sees just "facet".
    std::string nul = "solid t\nfacet";
    nul += '\0';
    nul += "x normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid\n";
    ExpectSameAsReference(nul);
    // A word far longer than a keyword, standing where "facet" is expected.
    ExpectSameAsReference("solid t\n" + std::string(100000, 'w') + " normal 0 0 1\n");
    ExpectSameAsReference("solid t\r\nfacet normal 0 0 1\r\nouter loop\r\nvertex 0 0 0\r\nvertex 1 0 0\r\n"
                          "vertex 0 1 0\r\nendloop\r\nendfacet\r\nendsolid t\r\n");
    // Tabs separate the words and the only newline comes after endsolid, so the whole text is a
    // single first line.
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
    // The empty separator glues two pieces together, making words such as "endfacet" out of "end"
    // and "facet", or a number run into a keyword.
    const std::vector<std::string> spaces = {" ", "\n", "\r\n", "\t", "\r", "", "  "};
    // The generator's sequence is laid down by the C++ standard, so a failing round comes back
    // with the same text on each run.
    std::mt19937 random(20261222);
    for (int round = 0; round < 3000; ++round) {
        std::string text = random() % 8 == 0 ? "  \n" : "";
        text += random() % 4 == 0 ? "solid\n" : "solid name\r\n";
        const int tokens = int(random() % 80);
        // Mostly well-formed facets with damage here and there.
        for (int t = 0; t < tokens; ++t) {
            // About one draw in three adds a whole facet, so that a fair number of texts get past
            // their first words before the damage.
            if (random() % 3 == 0) {
                text += FacetText("0 0 1", "0 0 0", "1 0 0", "0 1 0");
                continue;
            }
            text += pieces[random() % pieces.size()];
            text += spaces[random() % spaces.size()];
        }
        SCOPED_TRACE(text);
        // Windows of random lengths, at most some 32 of them.
        const Reading windows = {"file, windows of random lengths", true, int32_t(1 + random() % 4),
                                 {int64_t(1 + text.size() / 32 + random() % (1 + text.size() / 8)),
                                  int64_t(random() % 300)}};
        // For a text of 3200 bytes the random windows are 101 to 501 bytes long, with a reach of 0
        // to 299, so some facets fit the reach and others do not. The two fixed readings show
        // whether a difference comes from the windows or from the parsing.
        ExpectSameAsReference(text, {kReadings[0], kReadings[1], windows});
        // Stops at the first text that differs, since the trace prints the whole text.
        if (HasFailure())
            break;
    }
}

// Decimal numbers of every common shape convert exactly as strtof converts
// them: short significands, long ones, exponents near and beyond the powers
// of ten a float holds exactly, signs and zeros.
TEST(AsciiStl, DecimalNumbersRoundLikeStrtof)
{
    // 4000 facets with 12 numbers each put 48000 conversions into one comparison. With up to 12
    // digits and exponents below 48, some values lie beyond the range of a float, whose largest is
    // about 3.4e38.
    std::mt19937_64 random(5);
    std::string text = "solid numbers\n";
    for (int facet = 0; facet < 4000; ++facet) {
        // The first three numbers are the normal; corner k takes the three from 3 + 3k, so corner
        // 2 gets numbers 9 to 11.
        std::string v[12];
        for (std::string& number : v)
            number = test::RandomDecimal(random, 12, 48);
        text += "facet normal " + v[0] + " " + v[1] + " " + v[2] + "\nouter loop\n";
        for (int k = 0; k < 3; ++k)
            text += "vertex " + v[3 + 3 * k] + " " + v[4 + 3 * k] + " " + v[5 + 3 * k] + "\n";
        text += "endloop\nendfacet\n";
    }
    text += "endsolid\n";
    const Reading windows = {"file, 4 threads, windows of 1000 bytes", true, 4, {1000, 300}};
    ExpectSameAsReference(text, {kReadings[0], kReadings[1], windows});
}

// Text the windows leave to the facet-by-facet reading (an end of solid, a
// number or word out of the plain grammar, an error, the end of the text)
// behind plain facets, with a window end at every byte around it: the first
// line grows a byte at a time, which moves the windows over the text.
TEST(AsciiStl, UnusualTextAtEveryWindowEnd)
{
    const std::string tail = Facets(3) + "endsolid\n";
    std::string zero = FacetText("0 0 1", "0 0 0", "1 0 0", "0 1 0");
    zero[5] = '\0';  // "facet\0normal"
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"a second solid", "endsolid a\nsolid b\n" + tail},
        {"end solid in two words, then a name like a facet", "end solid\nsolid facet normal 0 0 1\n" + tail},
        {"numbers for the general conversion", FacetText("1e-20 0 1", "0 0 0", "123456789 0 0", "0 .5e+3 0") + tail},
        {"a hex number", FacetText("0x1p3 0 1", "0 0 0", "1 0 0", "0 1 0") + tail},
        {"an incomplete exponent", FacetText("1e 0 1", "0 0 0", "1 0 0", "0 1 0") + tail},
        {"a number of 70 digits", FacetText(std::string(70, '1') + " 0 1", "0 0 0", "1 0 0", "0 1 0") + tail},
        {"a number glued to a word", "facet normal 0 0 1outer loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                                     "endloop\nendfacet\n" + tail},
        {"a zero byte in a keyword", zero + tail},
        {"a keyword glued to a number", "facet normal 0 0 1\nouter loop\nvertex0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                                        "endloop\nendfacet\n" + tail},
        {"a facet glued to the one before", "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                            "vertex 0 1 0\nendloop\nendfacetfacet normal 0 0 1\nouter loop\n"
                                            "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n" + tail},
        {"capital keywords", "FACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX 0 0 0\nVERTEX 1 0 0\nVERTEX 0 1 0\nENDLOOP\n"
                             "ENDFACET\n" + tail},
        {"a fourth vertex", "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 1 1 0\n"
                            "endloop\nendfacet\n"},
        {"no endloop", "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\n"},
        {"the end inside a facet", "facet normal 0 0 1\nouter loop\nvertex 0 0"},
        {"the end behind a facet closed in capitals", "facet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 "
                                                      "vertex 0 1 0 endloop EndFacet"},
        {"end and nothing more", "end"},
        {"a last solid line", "endsolid a\nsolid b"},
        {"a last solid line after end solid in two words", "end solid\nsolid\n"},
        {"blanks longer than a window's reach", std::string(300, ' ') + tail},
    };
    const Reading reading = {"file, 3 threads, windows of 64 bytes", true, 3, {64, 96}};
    for (int before : {3, 12}) {
        for (const Case& c : cases) {
            for (size_t shift = 0; shift < 64; ++shift) {
                SCOPED_TRACE(testing::Message() << c.what << ", " << before << " facets before, first line of "
                                                << shift + 7 << " bytes");
                ExpectSameAsReference("solid " + std::string(shift, 'n') + "\n" + Facets(before) + c.text, {reading});
                if (HasFailure())
                    return;
            }
        }
    }
}

// The text is read from where the stream stands, in windows as well.
TEST(AsciiStl, ReadsFromTheStreamsPosition)
{
    // An unfinished solid with another name and other corners stands in front. Reading from the
    // start of the file would give the header " b\n" and three extra facets, so a position left
    // out of account shows in the bytes.
    const std::string text = "solid s\n" + Facets(30) + "endsolid\n";
    std::string before = "solid b\n";
    for (int i = 0; i < 3; ++i)
        before += FacetText("1 1 1", "9 9 9", "8 8 8", "7 7 7");
    FILE* in = OpenInput(before + text, true);
    FILE* out = tmpfile();
    ASSERT_TRUE(in != nullptr && out != nullptr);
    // Moves to the first byte of the text proper; the reference is given that text alone.
    ASSERT_EQ(fseek(in, long(before.size()), SEEK_SET), 0);
    Conversion c;
    // Calls the conversion directly because Convert opens its own input, which stands at the
    // start.
    c.out = test::CaptureStdout([&] { c.result = ConvertAsciiStl(in, "in.stl", out, "out.tmp", 3, {64, 96}); });
    c.bytes = test::ReadStream(out);
    fclose(in);
    fclose(out);
    const Conversion ref = ConvertReference(text);
    EXPECT_EQ(c.result, ref.result);
    EXPECT_EQ(c.out, ref.out);
    EXPECT_EQ(c.bytes, ref.bytes);
}

// A record that cannot be written ends the conversion at the same facet,
// with the same counts shown, however the text is read.
TEST(AsciiStl, FailedWriteEndsAtTheSameFacetInEveryReading)
{
    // 1500 facets are more than one block of 1024 records, so the first write comes while text is
    // still left to read.
    const std::string text = "solid s\n" + Facets(1500) + "endsolid\n";
    // The first block of 1024 records fails as it is written.
    std::string shown;
    // Builds the counts shown before the failure: 100 to 1000, ten of them. The next, 1100, lies
    // beyond the first block and must not appear, even when windows have already read further
    // ahead.
    for (int n = 100; n < 1024; n += 100)
        shown += std::to_string(n) + "\r";
    for (const Reading& reading : kReadings) {
        SCOPED_TRACE(reading.what);
        // The device /dev/full opens like a file but refuses data as a full disk would. Each
        // reading gets a new stream, so an error state left by one cannot reach the next.
        FILE* full = fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        const Conversion c = Convert(text, reading, full);
        fclose(full);
        EXPECT_EQ(c.result, kAsciiFailed);
        EXPECT_EQ(c.out, shown + "\nError #4 out.tmp");
    }
}
