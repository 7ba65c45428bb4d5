// Packed files inside a zstd frame (.zyp.zst): the round trip against the
// plain pack, and frames that are damaged, cut, doubled or lie about their
// content, each refused with the program's message and nothing written.
// Frames are made and read here with libzstd's own calls, not the program's.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>
#include <zstd.h>

#include "common/console.h"
#include "packed/packer.h"
#include "packed/unpacker.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

const char kDamaged[] = "\nDamaged ZYP file";
const char kInvalid[] = "\nInvalid file format";

std::string Frame(const std::string& content, int level = 3)
{
    std::string frame(ZSTD_compressBound(content.size()), '\0');
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    const size_t n = ZSTD_compress2(c, frame.data(), frame.size(), content.data(), content.size());
    ZSTD_freeCCtx(c);
    EXPECT_FALSE(ZSTD_isError(n));
    frame.resize(n);
    return frame;
}

std::string Unframe(const std::string& frame)
{
    const unsigned long long size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    EXPECT_LT(size, 1ull << 32);
    std::string content(size_t(size), '\0');
    EXPECT_EQ(ZSTD_decompress(content.data(), content.size(), frame.data(), frame.size()), size);
    return content;
}

// Whether libzstd reads frame, its checksum verified, as exactly content.
bool HoldsExactly(const std::string& frame, const std::string& content)
{
    std::string out(content.size() + 1, '\0');
    const size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
    return !ZSTD_isError(n) && out.substr(0, n) == content;
}

// What the unpacker prints for the bytes of a file (read from a stream),
// which it must refuse unless told otherwise.
std::string ReadOut(const std::string& bytes, int32_t expected = kUnpackFailed)
{
    return test::CaptureStdout([&] {
        FILE* stream = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
        ASSERT_NE(stream, nullptr);
        StlModel model;
        EXPECT_EQ(UnpackFile(stream, "f.zyp", &model), expected);
        fclose(stream);
    });
}

// Runs "zyntrax f.zyp.zst" on the bytes; the run must fail with message and
// leave nothing but its input.
void ExpectRefused(const std::string& bytes, const std::string& message)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "f.zyp.zst", bytes);
    const test::RunResult run = test::RunProgram(dir.path(), {"f.zyp.zst"});
    EXPECT_EQ(run.out, test::kBanner + std::string("Read...\nReading file f.zyp.zst") + message);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{"f.zyp.zst"});
}

// text with every from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A mesh of n facets as binary STL.
std::string Busy(int64_t n)
{
    return test::BinaryStl("busy", test::BusyMesh(n, 24));
}

// Packs stl into mesh.zyp with the program, then into mesh.zyp.zst; the frame
// holds the plain file's bytes, the console says the same but for the name
// and the length of the file, and both unpack into the same STL bytes (the
// frame's into mesh.stl, its default name).
void ExpectRoundTrip(const std::string& stl)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "mesh.stl", stl);
    const test::RunResult plain = test::RunProgram(dir.path(), {"mesh.stl", "plain.zyp"});
    ASSERT_EQ(plain.exitCode, 0) << plain.out;
    const test::RunResult framed = test::RunProgram(dir.path(), {"mesh.stl", "mesh.zyp.zst"});
    ASSERT_EQ(framed.exitCode, 0) << framed.out;
    const std::string zyp = test::ReadFileBytes(dir / "plain.zyp");
    const std::string zst = test::ReadFileBytes(dir / "mesh.zyp.zst");
    EXPECT_EQ(Unframe(zst), zyp);

    // flen and its share of 50 bytes a facet are those of the file written.
    const size_t at = plain.out.find("\nFacets ");
    ASSERT_NE(at, std::string::npos);
    const double facets = std::stod(plain.out.substr(at + 8));
    auto flen = [facets](size_t length) {
        char line[64];
        snprintf(line, sizeof line, "\nflen %zu (%.1f%%)", length, double(length) * 100 / (facets * 50));
        return std::string(line);
    };
    EXPECT_EQ(framed.out, Replaced(Replaced(plain.out, flen(zyp.size()), flen(zst.size())), " plain.zyp", " mesh.zyp.zst"));

    fs::remove(dir / "mesh.stl");
    const test::RunResult plainUnpack = test::RunProgram(dir.path(), {"plain.zyp", "plain.stl"});
    ASSERT_EQ(plainUnpack.exitCode, 0);
    const test::RunResult unpack = test::RunProgram(dir.path(), {"mesh.zyp.zst"});
    ASSERT_EQ(unpack.exitCode, 0) << unpack.out;
    EXPECT_EQ(unpack.out, Replaced(plainUnpack.out, " plain.zyp", " mesh.zyp.zst"));
    EXPECT_EQ(test::ReadFileBytes(dir / "mesh.stl"), test::ReadFileBytes(dir / "plain.stl"));
}

// A packed file framed by the program.
std::string PackedFrame(const std::string& stl)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "m.stl", stl);
    EXPECT_EQ(test::RunProgram(dir.path(), {"m.stl", "m.zyp.zst"}).exitCode, 0);
    return test::ReadFileBytes(dir / "m.zyp.zst");
}

}  // namespace

TEST(ZstFrame, CorpusMeshesRoundTripAsThePlainPack)
{
    REQUIRE_CORPUS();
    for (const fs::path& file : test::CorpusFiles()) {
        SCOPED_TRACE(file.string());
        ExpectRoundTrip(test::ReadFileBytes(file));
    }
}

TEST(ZstFrame, GeneratedMeshesRoundTripAsThePlainPack)
{
    // Empty, one facet, a few, one below and one above the size at which
    // the frame is compressed on several threads.
    ExpectRoundTrip(test::BinaryStl("empty", {}));
    ExpectRoundTrip(test::BinaryStl("one", {test::kTriangle}));
    for (const int64_t n : {7000, 60000, 150000}) {
        SCOPED_TRACE(n);
        ExpectRoundTrip(Busy(n));
    }
}

TEST(ZstFrame, FrameBytesDoNotDependOnThreads)
{
    // About 1.9 MB packed: compressed on worker threads.
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "m.stl", Busy(150000));
    std::string first;
    for (const char* cpus : {"0", "0-3", "0-7"}) {
        const std::string name = std::string("m") + cpus + ".zyp.zst";
        const test::Ended run = test::RunShell(dir.path(), std::string("taskset -c ") + cpus + " '" + test::kProgram +
                                                               "' m.stl " + name + " >/dev/null 2>&1");
        if (!run.Exited(0))
            GTEST_SKIP() << "taskset cannot pin to " << cpus;
        const std::string bytes = test::ReadFileBytes(dir / name);
        if (first.empty()) {
            first = bytes;
            ASSERT_GT(Unframe(first).size(), size_t(1) << 20);
        }
        EXPECT_TRUE(bytes == first) << cpus;
    }
}

TEST(ZstFrame, LevelFromTheEnvironment)
{
    test::ScratchDir dir;
    const std::string stl = Busy(7000);
    test::WriteFileBytes(dir / "m.stl", stl);
    auto run = [&](const std::string& level, const std::string& args) {
        const test::Ended ended = test::RunShell(
            dir.path(), "ZYNTRAX_ZST_LEVEL='" + level + "' '" + test::kProgram + "' " + args + " >out.txt 2>&1");
        std::string out = test::ReadFileBytes(dir / "out.txt");
        fs::remove(dir / "out.txt");
        return std::pair{ended, out};
    };
    // A bad value is refused before the mesh is read, by a run that would use it.
    for (const char* bad : {"abc", "3x", "0", "23", "-999999999", " 3", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        const auto [ended, out] = run(bad, "m.stl m.zyp.zst");
        EXPECT_TRUE(ended.Exited(1));
        EXPECT_EQ(out, test::kBanner + std::string("\nZYNTRAX_ZST_LEVEL is no zstd level (1 to 22, or negative)"));
        EXPECT_EQ(test::FilesIn(dir.path()), std::vector<std::string>{"m.stl"});
    }
    EXPECT_TRUE(run("abc", "m.stl m.zyp").first.Exited(0));
    EXPECT_TRUE(run("", "m.stl d.zyp.zst").first.Exited(0));
    EXPECT_TRUE(run("19", "m.stl h.zyp.zst").first.Exited(0));
    EXPECT_TRUE(run("-5", "m.stl f.zyp.zst").first.Exited(0));
    const std::string zyp = test::ReadFileBytes(dir / "m.zyp");
    const std::string fast = test::ReadFileBytes(dir / "f.zyp.zst");
    const std::string high = test::ReadFileBytes(dir / "h.zyp.zst");
    const std::string normal = test::ReadFileBytes(dir / "d.zyp.zst");
    EXPECT_EQ(Unframe(high), zyp);
    EXPECT_EQ(Unframe(fast), zyp);
    EXPECT_LT(high.size(), normal.size());
    EXPECT_LT(normal.size(), fast.size());
}

TEST(ZstFrame, NoBitFlipIsReadAsAnotherMesh)
{
    // A corpus mesh where there is one (the flips of the issue that asked
    // for the frame, every one of them refused), else a generated one.
    const fs::path bwb = test::CorpusDir().empty() ? fs::path() : test::CorpusDir() / "numpystl-bwb.stl";
    const bool corpus = fs::exists(bwb);
    const std::string frame = PackedFrame(corpus ? test::ReadFileBytes(bwb) : Busy(4464));
    const std::string zyp = Unframe(frame);
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "m.zyp.zst", frame);
    ASSERT_EQ(test::RunProgram(dir.path(), {"m.zyp.zst"}).exitCode, 0);
    const std::string stl = test::ReadFileBytes(dir / "m.stl");
    std::mt19937_64 random(24);
    int harmless = 0;
    for (int k = 0; k < 300; ++k) {
        std::string flipped = frame;
        const size_t bit = size_t(random() % (8 * frame.size()));
        flipped[bit / 8] = char(flipped[bit / 8] ^ (1 << (bit % 8)));
        SCOPED_TRACE(bit);
        // Flips in the magic number leave no frame: no packed file either.
        const char* message = bit < 32 ? kInvalid : kDamaged;
        if (!HoldsExactly(flipped, zyp)) {
            EXPECT_EQ(ReadOut(flipped), message);
            if (k % 50 == 0)
                ExpectRefused(flipped, message);
            continue;
        }
        // A bit the decoder reads to no effect on what it writes (a match
        // copied from an equal run of the repeating mesh): the same packed
        // file, refused or read as the same mesh.
        test::ScratchDir flip;
        test::WriteFileBytes(flip / "f.zyp.zst", flipped);
        const test::RunResult run = test::RunProgram(flip.path(), {"f.zyp.zst"});
        if (run.exitCode != 0) {
            EXPECT_EQ(run.out, test::kBanner + std::string("Read...\nReading file f.zyp.zst") + message);
            EXPECT_EQ(test::FilesIn(flip.path()), std::vector<std::string>{"f.zyp.zst"});
            continue;
        }
        ++harmless;
        EXPECT_TRUE(test::ReadFileBytes(flip / "f.stl") == stl);
    }
    // The corpus mesh does not repeat itself so: there, every flip is refused.
    if (corpus) {
        EXPECT_EQ(harmless, 0);
    }
}

TEST(ZstFrame, CutFramesAreRefused)
{
    const std::string frame = PackedFrame(Busy(7000));
    for (size_t n = 0; n < frame.size(); n += n < 64 ? 1 : 97) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ReadOut(frame.substr(0, n)), n < 4 ? kInvalid : kDamaged);
    }
    ExpectRefused(frame.substr(0, frame.size() - 1), kDamaged);
    ExpectRefused(frame.substr(0, frame.size() / 2), kDamaged);
}

TEST(ZstFrame, FramesThatHoldNoSoundPackedFileAreRefused)
{
    const std::string zyp = test::WorkedExampleZyp();
    const std::string frame = Frame(zyp);
    ASSERT_EQ(ReadOut(frame, kUnpacked), "");
    // A skippable frame of 4 bytes.
    const std::string skippable = std::string("\x50\x2A\x4D\x18\x04\x00\x00\x00" "abcd", 12);
    // Counts the header claims, each beyond what the frame holds.
    const int32_t width[3] = {25, 25, 25};
    const int32_t minDiff[3] = {0, 0, 0};
    const std::string hugeCounts = test::PackHeaderBytes(2000000000, 1 << 24, width, minDiff, "");
    // The worked example's header, in a raw block of a frame that says it
    // holds 2^40 bytes.
    std::string claim = std::string("\x28\xB5\x2F\xFD\xE4", 5);
    for (int k = 0; k < 8; ++k)
        claim += char(k == 5 ? 1 : 0);
    const uint32_t block = uint32_t(zyp.size()) << 3 | 1;  // raw, last
    claim += std::string{char(block & 0xFF), char(block >> 8 & 0xFF), char(block >> 16)} + zyp + "\0\0\0\0";
    // A header that wants more than the frame holds, and one that holds less
    // than its counts need.
    const struct {
        const char* what;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"two frames", frame + frame, kDamaged},
        {"a byte behind the frame", frame + "x", kDamaged},
        {"a skippable frame behind it", frame + skippable, kDamaged},
        {"a skippable frame alone", skippable, kInvalid},
        {"a skippable frame first", skippable + frame, kInvalid},
        {"no checksum", [&] {
             std::string f(ZSTD_compressBound(zyp.size()), '\0');
             f.resize(ZSTD_compress(f.data(), f.size(), zyp.data(), zyp.size(), 3));
             return f;
         }(), kDamaged},
        {"the unused header bit set", [&] {
             std::string f = frame;
             f[4] = char(f[4] | 0x10);
             EXPECT_TRUE(HoldsExactly(f, zyp));  // libzstd takes no notice of it
             return f;
         }(), kDamaged},
        {"a wrong checksum", [&] {
             std::string f = frame;
             f.back() = char(f.back() ^ 0x40);
             return f;
         }(), kDamaged},
        {"a packed file cut short", Frame(zyp.substr(0, zyp.size() - 1)), kDamaged},
        {"a packed file cut in its header", Frame(zyp.substr(0, 20)), kDamaged},
        {"counts the frame cannot hold", Frame(hugeCounts + std::string(1000, '\0')), kDamaged},
        {"a huge content size", claim, kDamaged},
        {"text", Frame("solid cube\nendsolid cube\n"), kInvalid},
        {"nothing", Frame(""), kInvalid},
        {"the old method", Frame(test::PackHeaderBytes(0, 0, minDiff, minDiff, "", 1)), "\nSorry, old pack method"},
        {"another method", Frame(test::PackHeaderBytes(0, 0, minDiff, minDiff, "", 7)), "\nSorry, unknown pack method"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadOut(c.bytes), c.message);
        ExpectRefused(c.bytes, c.message);
    }
}

TEST(ZstFrame, AFrameUnderAPlainNameReadsAsThePlainFile)
{
    test::ScratchDir dir;
    test::WriteFileBytes(dir / "w.zyp", Frame(test::WorkedExampleZyp(), 19));
    test::WriteFileBytes(dir / "p.zyp", test::WorkedExampleZyp());
    ASSERT_EQ(test::RunProgram(dir.path(), {"w.zyp"}).exitCode, 0);
    ASSERT_EQ(test::RunProgram(dir.path(), {"p.zyp"}).exitCode, 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "w.stl"), test::ReadFileBytes(dir / "p.stl"));
    // Nor is STL written to a name of a framed packed file.
    const test::RunResult run = test::RunProgram(dir.path(), {"p.zyp", "x.ZYP.zst"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, test::kBanner + std::string("\nSTL data is not written to a ZYP name: x.ZYP.zst"));
}
