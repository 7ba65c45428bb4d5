#include "packed/read_back.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "common/console.h"
#include "common/parallel.h"
#include "packed/bitstream.h"
#include "packed/decoder.h"
#include "packed/unpacker.h"
#include "packed/zst_frame.h"


// Compares bit patterns, so 0.0 and -0.0 differ while a NaN equals its own copy. With 10000
// vertices and one thread there are two parts; the second starts at 5000 and takes vertex 4999
// from the model as its reference.
static bool SameVertices(const uint8_t* p, const StlModel& model, int32_t threads)
{
    const int64_t n = model.nVertex;
    const int64_t parts = std::max<int64_t>(1, std::min<int64_t>(4 * threads, n / 4096));
    std::atomic<bool> same{true};
    ParallelFor(threads, parts, [&](int64_t part) {
        const int64_t begin = n * part / parts;
        uint32_t ref[3] = {0, 0, 0};
        if (begin > 0)
            memcpy(ref, &model.v[begin - 1], sizeof ref);
        for (int64_t k = begin; k < n * (part + 1) / parts && same; ++k) {
            const uint8_t* record = p + kVertexRecordSize * k;
            const uint32_t stored[3] = {LoadLe32(record), LoadLe32(record + 4), LoadLe32(record + 8)};
            DeltaUnpack(ref, stored, ref, 3);
            if (memcmp(ref, &model.v[k], sizeof ref) != 0)
                same = false;
        }
    });
    return same;
}

// The records of one piece, from its checkpoint on, against the model's
// facets; the piece must end where the next one begins.
static bool SamePiece(const Decoder& d, const StlModel& model, const PackedFacts& facts, int64_t piece)
{
    const int64_t begin = piece * kCheckpointFacets;
    const int64_t end = std::min<int64_t>(model.nFacet, begin + kCheckpointFacets);
    int64_t offset = facts.checkpoint[piece];
    if (piece == 0 && offset != d.recordsOffset)
        return false;
    int32_t prev[3] = {0, 0, 0};
    // The model's facet stands in for the last one of the piece before, whose own check compares
    // that facet with the file.
    if (begin > 0)
        memcpy(prev, model.f[begin - 1].iVertex, sizeof prev);
    for (int64_t i = begin; i < end; ++i) {
        int32_t idx[3];
        int32_t badHalves = 0;
        if (DecodeFacet(d, int32_t(i), prev, &offset, idx, &badHalves) != kRecordSound ||
            memcmp(idx, model.f[i].iVertex, sizeof idx) != 0)
            return false;
        memcpy(prev, idx, sizeof prev);
    }
    // Equal ends and starts make the pieces cover the records without gap or overlap. The last
    // piece has no following checkpoint to meet.
    return piece + 1 == facts.nCheckpoint || offset == facts.checkpoint[piece + 1];
}

static bool Matches(const uint8_t* data, int64_t size, const StlModel& model, const PackedFacts& facts,
                    int32_t threads)
{
    if (size < kPackHeaderSize || !HasSignature(data))
        return false;
    PackHeader h;
    DecodePackHeader(data, &h);
    // The counts must equal the model's before the loops below use them to index its tables.
    if (h.method != kPackMethod || !HeaderIsSound(h, size) || h.nFacets != model.nFacet ||
        h.nVertices != model.nVertex)
        return false;
    const Decoder d = MakeDecoder(data, size, h);
    // Rounded up, and at least 1: 32768 facets make one piece, 32769 make two, and an empty model
    // still has one, which checks only where the records begin.
    const int64_t pieces = std::max<int64_t>(1, (int64_t(model.nFacet) + kCheckpointFacets - 1) / kCheckpointFacets);
    if (!CountsFit(d) || facts.nCheckpoint != pieces || !SameVertices(data + kPackHeaderSize, model, threads))
        return false;
    std::atomic<bool> same{true};
    ParallelFor(threads, pieces, [&](int64_t piece) {
        if (same && !SamePiece(d, model, facts, piece))
            same = false;
    });
    return same;
}

bool ReadBackMatches(const char* path, const char* name, const StlModel& model, const PackedFacts& facts,
                     int32_t threads)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || facts.buffer == nullptr) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    // The file is read into the block it was built in; one byte more than
    // was written shows a longer file, whose bytes behind the last record a
    // reader ignores. A frame is read whole and decoded into that block.
    uint8_t* data = facts.buffer;
    int64_t got = -1;
    if (facts.frameLength > 0) {
        uint8_t* frame = static_cast<uint8_t*>(AllocateTable(size_t(facts.frameLength) + 1));
        if (frame != nullptr && ReadPieces(fd, 0, frame, facts.frameLength + 1, threads) == facts.frameLength &&
            DecodeZstFrame(frame, facts.frameLength, data, facts.length))
            got = facts.length;
        free(frame);
    } else {
        got = ReadPieces(fd, 0, data, facts.length + 1, threads);
    }
    close(fd);
    if (got < 0)
        return false;
    memset(data + got, 0, size_t(kSpareBytes) - 1);
    const bool matches = Matches(data, got, model, facts, ThreadsFor(model.nFacet, kCheckpointFacets, threads));
    if (matches) {
        ConsolePrint("\nReading file %s", name);
        if (model.nFacet > kDotFacet)
            ConsolePrint(".");
    }
    return matches;
}

bool BufferMatches(const StlModel& model, const PackedFacts& facts, int32_t threads)
{
    if (facts.buffer == nullptr)
        return false;
    // Nothing was read here, so all the spare bytes behind the built file can be cleared.
    memset(facts.buffer + facts.length, 0, size_t(kSpareBytes));
    return Matches(facts.buffer, facts.length, model, facts, ThreadsFor(model.nFacet, kCheckpointFacets, threads));
}
