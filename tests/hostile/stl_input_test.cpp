// Hostile STL inputs, packed end to end: each case is one small file t.stl
// with its exact standard output, exit code, and the files the run leaves
// (the input, byte-identical, and t.zyp with its exact bytes when it loads).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace std::string_literals;
using test::kTriangle;

namespace {

// Cases are filled by position, so the order of the fields matters. The byte fields are
// std::string because inputs and packed files hold zero bytes, which would end a C string.
struct PackCase {
    const char* what;
    std::string input;  // the bytes of t.stl
    int exitCode;
    std::string tail;   // standard output after "Read..."
    std::string zyp;    // the bytes of t.zyp; empty: no such file may be left
};

// Each case gets its own folder, so the listing at the end shows what this one run left, stray
// temporary files included.
void ExpectPackRun(const PackCase& c)
{
    SCOPED_TRACE(c.what);
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "t.stl", c.input);
    const test::RunResult run = test::RunProgram(dir.path(), {"t.stl"});
    EXPECT_EQ(run.exitCode, c.exitCode);
    // The s suffix makes the middle part a std::string; the banner and a plain literal are both
    // character arrays and could not be added.
    EXPECT_EQ(run.out, test::kBanner + "Read..."s + c.tail);
    EXPECT_EQ(test::ReadFileBytes(dir / "t.stl"), c.input);
    if (c.zyp.empty()) {
        EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{"t.stl"});
    } else {
        // FilesIn sorts the names, so this fixed order can be compared directly.
        EXPECT_EQ(test::FilesIn(dir.path()), (std::vector<std::string>{"t.stl", "t.zyp"}));
        EXPECT_EQ(test::ReadFileBytes(dir / "t.zyp"), c.zyp);
    }
}

const std::string kReadError = "\nRead errort.stl";
const std::string kRecord = test::StlRecordBytes(kTriangle);
const std::string kTrianglePack = test::TrianglePackTail("t.zyp");
// An empty mesh packs to the bare 118-byte header. The percentage divides that by an STL memory of
// 0, which prints as inf.
const std::string kEmptyPack =
    "\nFacets 0, STL memory 0\nVertices 0, Indexes 0; memory 0+0 = 0\nAnalaizing..\rWriting file t.zyp"
    "\nflen 118 (inf%)\nReading file t.zyp\nCompearing two STL:Ok";

// Gives the 84 bytes ahead of the first record; the count is not tied to the records a case
// appends.
std::string Head(uint32_t count)
{
    return std::string(80, '\0') + test::Le32(count);
}

// The triangle with the corner (x, 0, 0) in place of (0, 0, 0), x sorting
// after 1: vertices (0,1,0), (1,0,0), (x,0,0) and the facet (2, 1, 0).
std::string TriangleWithXZyp(const std::string& headerText, uint32_t xBits)
{
    const int32_t width[3] = {1, 1, 1};
    // The steps between the corners of the facet (2, 1, 0) are 1 - 2 and 0 - 1, so the last two
    // minimums are both -1.
    const int32_t minDiff[3] = {0, -1, -1};
    std::string bytes = test::PackHeaderBytes(1, 3, width, minDiff, headerText);
    bytes += test::Le32(0) + test::Le32(0x3F800000) + test::Le32(0);
    bytes += test::Le32(0x3F800000) + test::Le32(0) + test::Le32(0);
    // x is stored as the difference of its bit pattern from that of the vertex before, y and z as
    // they are. For infinity this is 0x7F800000 - 0x3F800000 = 0x40000000.
    bytes += test::Le32(xBits - 0x3F800000) + test::Le32(0) + test::Le32(0);
    // Without the s suffix the leading zero byte would end the literal and nothing would be
    // appended.
    return bytes + "\x00\x02"s;
}

}  // namespace

TEST(HostileStl, BinaryCutAtEveryBoundary)
{
    // 84 + 50 = 134 bytes, so a cut at 85 leaves one byte of the record and a cut at 133 lacks
    // only the last one.
    const std::string one = Head(1) + kRecord;
    // The count bytes are nonzero so that a partly read count would show: three of them would make
    // 0x010101, or 65793 facets, where the cases expect 0.
    const std::string partialCount = std::string(80, '\0') + "\x01\x01\x01";
    // A file needs its full 80 header bytes, but a missing or partial count is taken as 0. A cut
    // record is dropped with a message if a whole one precedes it, and is a read error if none
    // does.
    const PackCase cases[] = {
        {"empty", "", 1, kReadError, ""},
        {"one byte", "s", 1, kReadError, ""},
        {"79 header bytes", std::string(79, 'h'), 1, kReadError, ""},
        {"80-character header only", std::string(80, 'h'), 0, kEmptyPack, test::EmptyZyp(std::string(80, 'h'))},
        {"header and 1 count byte", partialCount.substr(0, 81), 0, kEmptyPack, test::EmptyZyp("")},
        {"header and 3 count bytes", partialCount, 0, kEmptyPack, test::EmptyZyp("")},
        {"count 0, nothing more", Head(0), 0, kEmptyPack, test::EmptyZyp("")},
        {"count 1, no record", Head(1), 1, kReadError, ""},
        {"count 1, 1 record byte", one.substr(0, 85), 1, kReadError, ""},
        {"count 1, 49 record bytes", one.substr(0, 133), 1, kReadError, ""},
        {"count 1, the record", one, 0, kTrianglePack, test::TriangleZyp("")},
        {"count 1, the record and 1 byte", one + "x", 0, kTrianglePack, test::TriangleZyp("")},
        {"count 2, 1 record and 49 bytes", Head(2) + kRecord + kRecord.substr(0, 49), 0,
         "\nNumber of facets: must be 2, actual 1" + kTrianglePack, test::TriangleZyp("")},
    };
    for (const PackCase& c : cases)
        ExpectPackRun(c);
}

TEST(HostileStl, FacetCounts)
{
    // Counts with the top bit set are refused, while smaller ones that exceed the records present
    // are lowered to the actual number. Cut to 32 bits, 50 * 85899346 would become 4, which is
    // less than one record.
    const PackCase cases[] = {
        {"count 0x80000000", Head(0x80000000u) + kRecord, 1, "\nError #50 t.stl", ""},
        {"count -1", Head(0xFFFFFFFFu) + kRecord, 1, "\nError #50 t.stl", ""},
        {"count 0, records present", Head(0) + kRecord + kRecord, 0, kEmptyPack, test::EmptyZyp("")},
        {"count 1000, 1 record", Head(1000) + kRecord, 0, "\nNumber of facets: must be 1000, actual 1" + kTrianglePack,
         test::TriangleZyp("")},
        // 50 times the count does not fit 32 bits: 4,294,967,300 and 107,374,182,350.
        {"count 85899346", Head(85899346) + kRecord, 0, "\nNumber of facets: must be 85899346, actual 1" + kTrianglePack,
         test::TriangleZyp("")},
        {"count 2^31 - 1", Head(0x7FFFFFFF) + kRecord, 0,
         "\nNumber of facets: must be 2147483647, actual 1" + kTrianglePack, test::TriangleZyp("")},
    };
    for (const PackCase& c : cases)
        ExpectPackRun(c);
}

namespace {

// The defaults spell kTriangle, so a case that changes only the notation must still give the bytes
// of TriangleZyp.
std::string FacetText(const std::string& corner0 = "0 0 0", const std::string& corner1 = "1 0 0",
                      const std::string& corner2 = "0 1 0", const std::string& normal = "0 0 1")
{
    return "facet normal " + normal + "\n outer loop\n  vertex " + corner0 + "\n  vertex " + corner1 + "\n  vertex " +
           corner2 + "\n endloop\nendfacet\n";
}

std::string SolidText(const std::string& body, const std::string& name = "t")
{
    return "solid " + name + "\n" + body + "endsolid " + name + "\n";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text; otherwise the line feed inside a new CR LF
    // would be found again without end. For the same reason, from must not be empty.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(HostileStl, AsciiTexts)
{
    const std::string plain = SolidText(FacetText());
    // A text input prints this extra line ahead of what the same mesh prints as a binary file.
    const std::string loaded = "1\n" + kTrianglePack;
    const std::string longName(100000, 'n');
    const std::string longWord(100000, 'w');
    // The packed header text is what follows "solid", line end included: CR LF is kept as LF, a
    // lone CR stays, and the long name is cut to 79 characters behind its space. The hex numbers
    // spell the same triangle, for example 0x.8p1 = 0.5 * 2 = 1. A malformed number is reported by
    // the word "vertex", not by its own text.
    const PackCase cases[] = {
        {"LF", plain, 0, loaded, test::TriangleZyp(" t\n")},
        {"CRLF", Replaced(plain, "\n", "\r\n"), 0, loaded, test::TriangleZyp(" t\n")},
        {"CR only", Replaced(plain, "\n", "\r"), 0, loaded, test::TriangleZyp(" t\r")},
        {"tabs", Replaced(plain, " ", "\t"), 0, loaded, test::TriangleZyp("\tt\n")},
        {"100000-character solid name", "solid " + longName + "\n" + FacetText() + "endsolid\n", 0, loaded,
         test::TriangleZyp(" " + longName.substr(0, 79))},
        {"100000-character word for facet", "solid t\n" + longWord + " normal 0 0 1\n", 1,
         "\nError in file t.stl >" + longWord + "<", ""},
        // Words compare up to a zero byte, as C strings do.
        {"zero byte behind a keyword", Replaced(plain, "facet normal", "facet\0 normal"s), 0, loaded,
         test::TriangleZyp(" t\n")},
        {"zero byte in the first line", SolidText(FacetText(), "t\0x"s), 0, loaded, test::TriangleZyp(" t")},
        {"zero byte in a number", SolidText(FacetText("0\0.5 0 0"s)), 1, "\nError in file t.stl >vertex<", ""},
        {"comma decimal", SolidText(FacetText("0,5 0 0")), 1, "\nError in file t.stl >vertex<", ""},
        {"hex floats", SolidText(FacetText("0x0 0x0p0 0x0.0p3", "0x1p0 0 0", "0 0x.8p1 0", "0x0p+0 0X0 0X1P0")), 0,
         loaded, test::TriangleZyp(" t\n")},
        {"inf", SolidText(FacetText("inf 0 0")), 0, loaded, TriangleWithXZyp(" t\n", 0x7F800000)},
        {"nan", SolidText(FacetText("nan 0 0")), 0, loaded, TriangleWithXZyp(" t\n", 0x7FC00000)},
    };
    for (const PackCase& c : cases)
        ExpectPackRun(c);
}
