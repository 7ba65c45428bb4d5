// Converts arbitrary bytes as ASCII STL text three times: with the fast
// scanner, on the raw bytes in memory; in windows on three threads, on the raw
// bytes in a file, windows of some 23 bytes putting window ends everywhere;
// and with the reading through the C library's formatted input, on the text
// as text mode would deliver it (a carriage return before a line feed
// dropped). Results, output files and printed text must be equal.
//
// Short inputs fit into the fast scanner's first read. An input that starts
// with the byte 0x01 is moved behind blanks (which the first line skips) so
// that the end of that first read, 256 KiB, falls inside the text: bytes 1
// and 2 give how many of the text's bytes come before it (0 to 1023), and
// the text is the rest.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "stl/ascii_stl.h"
#include "tests/reference/reference_ascii.h"

struct Conversion {
    int32_t result;
    std::string file;
    std::string out;
};

constexpr size_t kFirstRead = 4 << 16;

static std::string Text(const uint8_t* data, size_t size)
{
    if (size < 3 || data[0] != 1)
        return std::string(reinterpret_cast<const char*>(data), size);
    const size_t before = (size_t(data[1]) | size_t(data[2]) << 8) % 1024;
    std::string text(kFirstRead - before, ' ');
    return text.append(reinterpret_cast<const char*>(data) + 3, size - 3);
}

static void Report(const char* what, const std::string& fast, const std::string& reference)
{
    fprintf(stderr, "\n%s differs\n  fast (%zu bytes):      ", what, fast.size());
    for (size_t i = 0; i < fast.size() && i < 400; ++i)
        fprintf(stderr, "%02x", unsigned(uint8_t(fast[i])));
    fprintf(stderr, "\n  reference (%zu bytes): ", reference.size());
    for (size_t i = 0; i < reference.size() && i < 400; ++i)
        fprintf(stderr, "%02x", unsigned(uint8_t(reference[i])));
    fprintf(stderr, "\n");
}

static void Compare(const char* how, const Conversion& fast, const Conversion& reference)
{
    if (fast.result != reference.result)
        fprintf(stderr, "\n%s: results differ: fast %d, reference %d\n", how, int(fast.result), int(reference.result));
    if (fast.file != reference.file)
        Report("output file", fast.file, reference.file);
    if (fast.out != reference.out)
        Report("standard output", fast.out, reference.out);
    if (fast.result != reference.result || fast.file != reference.file || fast.out != reference.out)
        fuzz::Fail("the fast conversion differs from the reference");
}

// The bytes from a file, read in windows that grow with the input, so that a
// large corpus file still takes few of them.
static Conversion ConvertInWindows(const std::string& bytes, fuzz::StdoutCapture& capture)
{
    static fuzz::ScratchFile inputFile;
    static fuzz::ScratchFile outputFile;
    FILE* in = inputFile.Fresh();
    fuzz::Check(fwrite(bytes.data(), 1, bytes.size(), in) == bytes.size() && fflush(in) == 0, "writing the input");
    rewind(in);
    const AsciiWindows windows{int64_t(23 + bytes.size() / 64), 97};
    Conversion c;
    capture.Start();
    c.result = ConvertAsciiStl(in, "in.stl", outputFile.Fresh(), "out.stl", 3, windows);
    c.out = capture.Stop();
    c.file = outputFile.Bytes();
    return c;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzz::ScratchFile fastFile;
    static fuzz::ScratchFile referenceFile;
    fuzz::StdoutCapture capture;

    const std::string bytes = Text(data, size);
    Conversion fast;
    FILE* in = fuzz::OpenBytes(bytes.data(), bytes.size());
    capture.Start();
    fast.result = ConvertAsciiStl(in, "in.stl", fastFile.Fresh(), "out.stl", 1);
    fast.out = capture.Stop();
    fclose(in);
    fast.file = fastFile.Bytes();
    const Conversion windowed = ConvertInWindows(bytes, capture);

    Conversion reference;
    const std::string text = DropCarriageReturns(bytes);
    in = fuzz::OpenBytes(text.data(), text.size());
    capture.Start();
    reference.result = ReferenceConvertAsciiStl(in, "in.stl", referenceFile.Fresh(), "out.stl");
    reference.out = capture.Stop();
    fclose(in);
    reference.file = referenceFile.Bytes();

    Compare("in memory", fast, reference);
    Compare("in windows", windowed, reference);
    return 0;
}
