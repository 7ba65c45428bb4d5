#include "packed/unpack_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/console.h"
#include "packed/decoder.h"
#include "packed/packer.h"
#include "packed/unpacker.h"
#include "tests/reference/reference_stl_writer.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// What an unpack leaves: its result, the console text, the STL file.
struct Outcome {
    int32_t result = -1;
    std::string out;
    bool made = false;  // a regular file named as the output exists
    std::string stl;
};

void ReadOutput(const std::string& stl, Outcome* o)
{
    o->made = fs::is_regular_file(stl);
    if (o->made)
        o->stl = test::ReadFileBytes(stl);
}

// The way the unpack run went before the streaming unpacker: a model, then
// the writer (tests/reference).
Outcome ThroughModel(const std::string& zyp, const std::string& stl)
{
    Outcome o;
    o.out = test::CaptureStdout([&] {
        StlModel m;
        o.result = UnpackFileNamed(zyp.c_str(), zyp.c_str(), &m);
        if (o.result == kUnpacked) {
            printf("\nWrite STL: ");
            o.result = WriteBinaryStl(stl.c_str(), &m, 1) == kStlWritten ? kUnpacked : kUnpackFailed;
        }
    });
    ReadOutput(stl, &o);
    return o;
}

Outcome Streamed(const std::string& zyp, const std::string& stl, int32_t threads)
{
    Outcome o;
    o.out = test::CaptureStdout([&] { o.result = UnpackToStl(zyp.c_str(), stl.c_str(), threads); });
    ReadOutput(stl, &o);
    return o;
}

void ExpectSame(const Outcome& streamed, const Outcome& reference)
{
    EXPECT_EQ(streamed.result, reference.result);
    EXPECT_EQ(streamed.out, reference.out);
    EXPECT_EQ(streamed.made, reference.made);
    // Compared as a whole, but reported by the first record that differs.
    if (streamed.stl != reference.stl) {
        size_t at = 0;
        while (at < streamed.stl.size() && at < reference.stl.size() && streamed.stl[at] == reference.stl[at])
            ++at;
        ADD_FAILURE() << "STL files differ at byte " << at << " (record " << (at < 84 ? -1 : int64_t(at - 84) / 50)
                      << "), lengths " << streamed.stl.size() << " and " << reference.stl.size();
    }
}

// Vertices for the random model: ordinary values, and the corners of facets
// whose normal takes each special way: collinear corners (cross product 0),
// a cross product below the degenerate threshold, and infinities and NaN.
std::vector<Vertex> RandomVertices(int32_t n, std::mt19937* random)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Vertex> v = {
        {0, 0, 0}, {1, 1, 1}, {2, 2, 2},            // collinear
        {0, 0, 0}, {1e-4f, 0, 0}, {0, 1e-4f, 0},    // cross product 1e-8
        {inf, 0, 0}, {0, -inf, 1}, {nan, 2, 3},     // not finite
        {-0.0f, 1e-45f, -3.4e38f},
    };
    std::uniform_real_distribution<float> coordinate(-1000.0f, 1000.0f);
    while (int32_t(v.size()) < n)
        v.push_back({coordinate(*random), coordinate(*random), coordinate(*random)});
    return v;
}

// n facets over nVertices vertices in no order: most share an edge, run the
// other way, with the facet before them (random edge, random place of the
// new corner), the others are random triples, some with repeated corners or
// on the special vertices. The differences between the indices span the
// table for every corner, so all link records have one length.
void RandomModel(StlModel* m, int32_t n, int32_t nVertices, uint32_t seed)
{
    std::mt19937 random(seed);
    const std::vector<Vertex> vertices = RandomVertices(nVertices, &random);
    std::uniform_int_distribution<int32_t> anyVertex(0, nVertices - 1);
    std::uniform_int_distribution<int32_t> special(0, 9);
    std::uniform_int_distribution<int32_t> corner(0, 2);
    std::uniform_int_distribution<int32_t> percent(0, 99);
    std::vector<Facet> facets(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        int32_t* c = facets[size_t(i)].iVertex;
        const int32_t kind = percent(random);
        if (i > 0 && kind < 70) {
            const int32_t* prev = facets[size_t(i) - 1].iVertex;
            const int32_t a = corner(random);
            const int32_t b = corner(random);
            c[a] = prev[(b + 1) % 3];
            c[(a + 1) % 3] = prev[b];
            c[(a + 2) % 3] = anyVertex(random);
        } else if (kind < 75) {
            const int32_t s = 3 * (special(random) % 3);
            c[0] = s;
            c[1] = s + 1;
            c[2] = s + 2;
        } else if (kind < 78) {
            c[0] = anyVertex(random);
            c[1] = percent(random) < 50 ? c[0] : anyVertex(random);
            c[2] = c[percent(random) % 2];
        } else {
            for (int k = 0; k < 3; ++k)
                c[k] = anyVertex(random);
        }
    }
    test::FillModel(m, vertices, facets, "random model");
}

// A wavy grid of quads, two facets each, in strip order: every facet after
// the first of a row is linked. Corner 2 of a facet is never far from its
// corner 1 in the table, so its link records are shorter than the others.
void GridModel(StlModel* m, int32_t columns, int32_t rows)
{
    std::vector<Vertex> vertices;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            vertices.push_back({float(c) * 0.5f, float(r) * 0.25f, std::sin(float(c) * 0.1f) * float(r % 7)});
    std::vector<Facet> facets;
    for (int32_t r = 0; r + 1 < rows; ++r) {
        for (int32_t c = 0; c + 1 < columns; ++c) {
            const int32_t p00 = r * columns + c;
            const int32_t p10 = p00 + 1;
            const int32_t p01 = p00 + columns;
            const int32_t p11 = p01 + 1;
            facets.push_back({{0, 0, 0}, {p00, p10, p01}});
            facets.push_back({{0, 0, 0}, {p01, p10, p11}});
        }
    }
    test::FillModel(m, vertices, facets, std::string(80, 'g'));
}

void PackTo(const StlModel& m, const std::string& zyp)
{
    FILE* file = fopen(zyp.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    int32_t result = -1;
    test::CaptureStdout([&] { result = WritePackedModel(file, zyp.c_str(), &m, 1, nullptr); });
    EXPECT_EQ(fclose(file), 0);
    ASSERT_EQ(result, kPackWritten);
}

std::string PackedRandomModel(const test::ScratchDir& dir, int32_t n, uint32_t seed)
{
    StlModel m;
    RandomModel(&m, n, 3000, seed);
    const std::string zyp = (dir / ("random" + std::to_string(n) + ".zyp")).string();
    PackTo(m, zyp);
    return zyp;
}

Decoder DecoderOf(const std::string& bytes)
{
    PackHeader h;
    DecodePackHeader(reinterpret_cast<const uint8_t*>(bytes.data()), &h);
    return MakeDecoder(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), h);
}

const int32_t kThreads[] = {1, 2, 8};

}  // namespace

// Both kinds of link record lengths, facet counts around the dot and the
// chunk bounds, and meshes large enough for every thread count to be used.
TEST(UnpackStream, SameFileAndTextAsTheModel)
{
    test::ScratchDir dir;
    std::vector<std::string> inputs;
    {
        StlModel grid;
        GridModel(&grid, 300, 500);  // 298,402 facets
        inputs.push_back((dir / "grid.zyp").string());
        PackTo(grid, inputs.back());
        EXPECT_FALSE(DecoderOf(test::ReadFileBytes(inputs.back())).linkLenOneForAll);
    }
    for (const int32_t n : {1, kDotFacet, kDotFacet + 1, 2 * kStreamChunkFacets, 2 * kStreamChunkFacets + 1, 200000})
        inputs.push_back(PackedRandomModel(dir, n, uint32_t(n)));
    EXPECT_TRUE(DecoderOf(test::ReadFileBytes(inputs.back())).linkLenOneForAll);
    {
        StlModel empty;
        test::FillModel(&empty, {}, {}, "no facets");
        inputs.push_back((dir / "empty.zyp").string());
        PackTo(empty, inputs.back());
    }
    for (const std::string& zyp : inputs) {
        SCOPED_TRACE(zyp);
        const std::string stl = (dir / "out.stl").string();
        const Outcome reference = ThroughModel(zyp, stl);
        ASSERT_EQ(reference.result, kUnpacked) << reference.out;
        for (const int32_t threads : kThreads) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            fs::remove(stl);
            ExpectSame(Streamed(zyp, stl, threads), reference);
        }
    }
}

// Damage anywhere is found before the output is opened: the messages are
// the model's, and an existing output file keeps its bytes.
TEST(UnpackStream, DamageFoundBeforeTheOutputIsOpened)
{
    test::ScratchDir dir;
    const std::string sound = test::ReadFileBytes(PackedRandomModel(dir, 100000, 7));
    const Decoder d = DecoderOf(sound);
    // The offset of the first linked record at or after facet 3 chunks in.
    int32_t linked = 3 * kStreamChunkFacets;
    while (!IsLinkedFacet(d, linked))
        ++linked;
    int32_t prev[3] = {0, 0, 0};
    int64_t offset = d.recordsOffset;
    int32_t badHalves = 0;
    ASSERT_EQ(DecodeRun(d, 0, linked, prev, &offset, nullptr, &badHalves), linked);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    const std::pair<const char*, int> halves[] = {{"half A of 3", 0x3}, {"half B of 3", 0xC}, {"both halves 3", 0xF}};
    for (const auto& [what, bits] : halves) {
        std::string bytes = sound;
        bytes[size_t(offset)] = char(bytes[size_t(offset)] | bits);
        cases.push_back({what, bytes});
    }
    cases.push_back({"last record cut", sound.substr(0, sound.size() - 1)});
    cases.push_back({"counts beyond the file", sound.substr(0, size_t(d.recordsOffset) + 100)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string zyp = (dir / "damaged.zyp").string();
        const std::string stl = (dir / "kept.stl").string();
        test::WriteFileBytes(zyp, c.bytes);
        test::WriteFileBytes(stl, "kept");
        const Outcome reference = ThroughModel(zyp, stl);
        ASSERT_EQ(reference.result, kUnpackFailed);
        EXPECT_NE(reference.out.find("Damaged ZYP file"), std::string::npos) << reference.out;
        for (const int32_t threads : kThreads) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            const Outcome streamed = Streamed(zyp, stl, threads);
            ExpectSame(streamed, reference);
            EXPECT_EQ(streamed.stl, "kept");
        }
    }
}

// The output cannot be made or written: the model path's messages, each once.
TEST(UnpackStream, OutputFailures)
{
    test::ScratchDir dir;
    const std::string zyp = PackedRandomModel(dir, 300000, 11);
    const std::vector<std::string> outputs = {"/dev/full", (dir / "missing" / "out.stl").string()};
    for (const std::string& stl : outputs) {
        SCOPED_TRACE(stl);
        const Outcome reference = ThroughModel(zyp, stl);
        ASSERT_EQ(reference.result, kUnpackFailed);
        for (const int32_t threads : kThreads) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            ExpectSame(Streamed(zyp, stl, threads), reference);
        }
    }
}

namespace {

// A stream that takes the first room bytes written to it and fails after.
struct Cramped {
    std::string bytes;
    size_t room = 0;
};

FILE* OpenCramped(Cramped* c)
{
    cookie_io_functions_t io = {};
    io.write = [](void* cookie, const char* data, size_t size) -> ssize_t {
        Cramped& to = *static_cast<Cramped*>(cookie);
        const size_t n = std::min(size, to.room - to.bytes.size());
        to.bytes.append(data, n);
        return n > 0 ? ssize_t(n) : -1;
    };
    return fopencookie(c, "wb", io);
}

}  // namespace

// Onto an open stream: written from where the stream stands, with nothing
// behind the records; a stream that fails in the middle ends the write with
// one message, whatever the threads are doing.
TEST(UnpackStream, WriteOntoAnOpenStream)
{
    test::ScratchDir dir;
    const std::string zyp = PackedRandomModel(dir, 300000, 13);
    const std::string stl = (dir / "reference.stl").string();
    ASSERT_EQ(ThroughModel(zyp, stl).result, kUnpacked);
    const std::string expected = test::ReadFileBytes(stl);
    for (const int32_t threads : kThreads) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        StreamUnpacker u;
        test::CaptureStdout([&] { ASSERT_EQ(StartStreamUnpack(&u, zyp.c_str(), threads), kUnpacked); });
        {
            FILE* file = tmpfile();
            ASSERT_NE(file, nullptr);
            fputs("before", file);
            int32_t result = -1;
            EXPECT_EQ(test::CaptureStdout([&] { result = WriteStreamUnpack(&u, file, "tmp"); }), "");
            EXPECT_EQ(result, kUnpacked);
            EXPECT_TRUE(test::ReadStream(file) == "before" + expected);
            fclose(file);
        }
        {
            Cramped cramped;
            cramped.room = expected.size() / 3;
            FILE* file = OpenCramped(&cramped);
            ASSERT_NE(file, nullptr);
            int32_t result = -1;
            EXPECT_EQ(test::CaptureStdout([&] { result = WriteStreamUnpack(&u, file, "cramped"); }),
                      "\nWrite errorcramped");
            EXPECT_EQ(result, kUnpackFailed);
            fclose(file);
            EXPECT_TRUE(cramped.bytes == expected.substr(0, cramped.room));
        }
        ReleaseStreamUnpack(&u);
        ReleaseStreamUnpack(&u);
    }
}

namespace {

// The console text of the calls made while it is set.
class TextSink : public ConsoleSink {
public:
    std::string text;
    void Write(const char* t, size_t n) override { text.append(t, n); }
    void Flush() override {}
    void Reported(const ConsoleReport&) override {}
};

struct Unpacked {
    int32_t result = -1;
    std::string out;
};

// The first length bytes of file through both unpackers: the streaming one
// of the unpack run and the model's, the fall-back of a pack's self-check.
// The bytes sit in an allocation of exactly their length, so that the
// sanitizer build sees a read beyond them.
void UnpackPrefix(const std::string& file, size_t length, Unpacked* streamed, Unpacked* model)
{
    std::unique_ptr<char[]> bytes(new char[length]);
    memcpy(bytes.get(), file.data(), length);
    auto open = [&] { return length > 0 ? fmemopen(bytes.get(), length, "rb") : tmpfile(); };
    {
        TextSink sink;
        ScopedConsole console(&sink);
        FILE* stream = open();
        ASSERT_NE(stream, nullptr);
        StreamUnpacker u;
        streamed->result = StartStreamUnpackFile(&u, stream, "p.zyp", 3);
        ReleaseStreamUnpack(&u);
        fclose(stream);
        streamed->out = sink.text;
    }
    {
        TextSink sink;
        ScopedConsole console(&sink);
        FILE* stream = open();
        ASSERT_NE(stream, nullptr);
        StlModel m;
        model->result = UnpackFile(stream, "p.zyp", &m);
        fclose(stream);
        model->out = sink.text;
    }
}

// Every prefix of a sound file, from no byte to all but its last, is refused
// by both unpackers with the same text: "Invalid file format" while the
// signature string is not whole, "Damaged ZYP file" after it. A file long
// enough for its counts (the header, the vertices, the bitmap, facet 0's
// record and a byte for every other facet) is decoded up to the cut, and
// shows the progress dot first when it has more than 6567 facets.
void ExpectEveryPrefixRefused(const std::string& file)
{
    PackHeader h;
    DecodePackHeader(reinterpret_cast<const uint8_t*>(file.data()), &h);
    int64_t indexBits = 1;  // the binary digits of the vertex count
    while ((int64_t(1) << indexBits) <= h.nVertices)
        ++indexBits;
    const int64_t least = 118 + 12 * int64_t(h.nVertices) + (int64_t(h.nFacets) + 7) / 8 +
                          (indexBits + h.width[1] + h.width[2] + 7) / 8 + h.nFacets - 1;
    ASSERT_LT(least, int64_t(file.size())) << "some prefix must get to the records";
    for (size_t length = 0; length < file.size(); ++length) {
        Unpacked streamed, model;
        UnpackPrefix(file, length, &streamed, &model);
        const bool dot = h.nFacets > kDotFacet && int64_t(length) >= least;
        const std::string expected = length < 7 ? "\nInvalid file format" : (dot ? "." : "") + std::string("\nDamaged ZYP file");
        ASSERT_EQ(streamed.result, kUnpackFailed) << "prefix of " << length << " bytes";
        ASSERT_EQ(streamed.out, expected) << "prefix of " << length << " bytes";
        ASSERT_EQ(model.result, kUnpackFailed) << "prefix of " << length << " bytes";
        ASSERT_EQ(model.out, expected) << "prefix of " << length << " bytes";
    }
    Unpacked streamed, model;
    UnpackPrefix(file, file.size(), &streamed, &model);
    EXPECT_EQ(streamed.result, kUnpacked) << streamed.out;
    EXPECT_EQ(model.result, kUnpacked) << model.out;
    EXPECT_EQ(streamed.out, h.nFacets > kDotFacet ? "." : "");
    EXPECT_EQ(model.out, streamed.out);
}

std::string PackedBytes(const StlModel& m)
{
    PackedFacts facts;
    int32_t result = -1;
    test::CaptureStdout([&] { result = WritePackedModel(nullptr, "p.zyp", &m, 1, &facts); });
    EXPECT_EQ(result, kPackWritten);
    std::string bytes(reinterpret_cast<const char*>(facts.buffer), size_t(facts.length));
    ReleasePackedFacts(&facts);
    return bytes;
}

}  // namespace

TEST(UnpackStream, EveryPrefixOfAOnePieceFileIsRefused)
{
    // Records of 2 to 4 bytes: prefixes long enough for the counts end in
    // the middle of one.
    StlModel m;
    RandomModel(&m, 300, 1000, 17);
    ExpectEveryPrefixRefused(PackedBytes(m));
}

// Two pieces over 16 vertices: every facet but a few turns about the edge
// of vertices 1 and 2 and is linked in one byte; every 1000th is a full
// record of two bytes, the last facet too.
TEST(UnpackStream, EveryPrefixOfATwoPieceFileIsRefused)
{
    const int32_t n = kCheckpointFacets + 300;
    std::vector<Vertex> vertices;
    for (int32_t k = 0; k < 16; ++k)
        vertices.push_back({float(k % 4), float(k / 4), float(k % 3)});
    std::vector<Facet> facets;
    for (int32_t i = 0; i < n; ++i) {
        Facet f = {};
        if (i % 1000 == 999 || i == n - 1) {
            f.iVertex[0] = 0;
            f.iVertex[1] = 15;
            f.iVertex[2] = 7;
        } else if (i % 2 == 0) {
            f.iVertex[0] = 3;
            f.iVertex[1] = 1;
            f.iVertex[2] = 2;
        } else {
            f.iVertex[0] = 4;
            f.iVertex[1] = 2;
            f.iVertex[2] = 1;
        }
        facets.push_back(f);
    }
    StlModel m;
    test::FillModel(&m, vertices, facets, "two pieces");
    const std::string file = PackedBytes(m);
    ASSERT_GT(DecoderOf(file).nFacets, kCheckpointFacets);
    ExpectEveryPrefixRefused(file);
}
