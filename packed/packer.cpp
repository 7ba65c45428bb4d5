#include "packed/packer.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/console.h"
#include "common/parallel.h"
#include "common/read_at.h"
#include "common/report_error.h"
#include "packed/bitstream.h"
#include "packed/facet_normal.h"
#include "packed/mesh_analysis.h"
#include "packed/pack_format.h"
#include "packed/pack_records.h"

// A facet's link code and its record: pack_records.h.
//
// The file is built in memory in pieces of kCheckpointFacets facets, each on
// a thread of its own: a facet's link code depends only on whether the facet
// before it is linked, so each piece links its facets as if the facet before
// it were unlinked, and the pieces' first facets are mended afterwards. The
// ranges, and from them every record's length and place, follow; then every
// piece writes its records and checks its normals. Into a regular file,
// each part of the head and each piece is written at its place, and its
// write-back started, by the thread that made it, while later pieces are
// built (FileSink).

// What the pieces work on and gather.
struct Packing {
    const StlModel* m = nullptr;
    int32_t threads = 1;
    int64_t nPiece = 0;
    uint8_t* link = nullptr;
    Range (*range)[3] = nullptr;   // of each piece
    int64_t* offset = nullptr;     // of each piece's first record; then the end
    MeshDefects* defects = nullptr;
    int64_t* firstBad = nullptr;   // of each piece: its first facet outside the table, or -1
    NormalDiff** diffs = nullptr;
    int64_t* nDiffs = nullptr;
    PackHeader h = {};
    RecordLayout records;
    uint8_t* out = nullptr;
};

// The regular file the pieces go to as they are done (fd -1: none).
struct FileSink {
    int fd = -1;
    std::atomic<bool> failed{false};
};

// Only a regular file that nothing has been written to yet is written at
// offsets; anything else gets the whole file at once.
static int RegularFileOf(FILE* file)
{
    struct stat info;
    if (file == nullptr || fflush(file) != 0 || ftell(file) != 0)
        return -1;
    const int fd = fileno(file);
    return fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? fd : -1;
}

static void WriteOut(FileSink* sink, const uint8_t* bytes, int64_t offset, int64_t n)
{
    if (sink->fd < 0 || n <= 0 || sink->failed.load(std::memory_order_relaxed))
        return;
    if (!WriteAt(sink->fd, offset, n, bytes + offset))
        sink->failed = true;
    else
        StartWritebackAt(sink->fd, offset, n);
}

static int64_t PieceBegin(const Packing& /*p*/, int64_t piece)
{
    return piece * kCheckpointFacets;
}

static int64_t PieceEnd(const Packing& p, int64_t piece)
{
    return std::min<int64_t>(p.m->nFacet, (piece + 1) * kCheckpointFacets);
}

// The link pass and the range pass over one piece. (The ranges are kept
// here until the end: the pieces' ranges lie side by side, and a thread
// storing into its own at every facet takes the cache line from the
// threads of the pieces beside it.)
static void LinkAndMeasure(Packing* p, int64_t piece)
{
    const StlModel& m = *p->m;
    Range range[3];
    for (int64_t i = PieceBegin(*p, piece); i < PieceEnd(*p, piece); ++i) {
        if (i > 0)
            p->link[i] = LinkCode(m.f[i - 1], i > PieceBegin(*p, piece) && IsLinked(p->link[i - 1]), m.f[i]);
        int32_t d[3];
        Differences(m, i, d);
        for (int k = i > 0 ? 0 : 1; k < 3; ++k)
            range[k].Add(d[k]);
    }
    for (int k = 0; k < 3; ++k)
        p->range[piece][k] = range[k];
}

// A piece's first facet was linked as if the facet before were unlinked.
// Where that facet is linked, the piece's facets are linked again, up to the
// first whose being linked or not does not change: the next one only depends
// on that.
static void MendPieceStarts(Packing* p)
{
    const StlModel& m = *p->m;
    for (int64_t piece = 1; piece < p->nPiece; ++piece) {
        const int64_t begin = PieceBegin(*p, piece);
        if (!IsLinked(p->link[begin - 1]))
            continue;
        for (int64_t i = begin; i < PieceEnd(*p, piece); ++i) {
            const bool wasLinked = IsLinked(p->link[i]);
            p->link[i] = LinkCode(m.f[i - 1], IsLinked(p->link[i - 1]), m.f[i]);
            if (IsLinked(p->link[i]) == wasLinked)
                break;
        }
    }
}

static PackHeader BuildHeader(const StlModel& m, const Range range[3])
{
    const int32_t indexBits = BitLength(m.nVertex);
    PackHeader h = {};
    memcpy(h.signature, kSignature, sizeof h.signature);
    h.method = kPackMethod;
    h.nFacets = m.nFacet;
    h.nVertices = m.nVertex;
    for (int k = 0; k < 3; ++k) {
        // A difference without values (no facet, or d0 of a single facet)
        // gets the narrowest field; no record uses it.
        const int32_t bits = BitLength(range[k].hi - range[k].lo + 1);
        h.width[k] = int16_t(bits < indexBits ? bits : indexBits);
        h.minDiff[k] = range[k].lo;
    }
    // The header text up to its terminating zero; 80 characters fill the field.
    memcpy(h.stlHeader, m.header, strnlen(m.header, kStlHeaderSize));
    return h;
}

static void SetLayout(Packing* p)
{
    Range range[3];
    for (int64_t piece = 0; piece < p->nPiece; ++piece)
        for (int k = 0; k < 3; ++k)
            range[k].Add(p->range[piece][k]);
    p->h = BuildHeader(*p->m, range);
    p->records = LayoutRecords(p->h);
}

static int64_t PieceLength(const Packing& p, int64_t piece, int64_t end)
{
    int64_t length = 0;
    for (int64_t i = PieceBegin(p, piece); i < end; ++i)
        length += RecordLength(p.records, i, p.link[i]);
    return length;
}

// The file's sections before the records: header, vertices, link bitmap.
static int64_t WriteHead(Packing* p)
{
    const StlModel& m = *p->m;
    uint8_t* out = p->out;
    EncodePackHeader(p->h, out);
    out += kPackHeaderSize;
    // x as the difference of its bit pattern from the previous vertex's.
    const int64_t nVertex = m.nVertex;
    const int64_t parts = std::max<int64_t>(1, std::min<int64_t>(4 * p->threads, nVertex / 4096));
    ParallelFor(p->threads, parts, [&](int64_t part) {
        for (int64_t k = nVertex * part / parts; k < nVertex * (part + 1) / parts; ++k) {
            uint32_t words[3];
            uint32_t ref[3] = {0, 0, 0};
            memcpy(words, &m.v[k], sizeof words);
            if (k > 0)
                memcpy(ref, &m.v[k - 1], sizeof ref);
            uint32_t stored[3];
            DeltaPack(stored, words, ref, 3);
            for (int w = 0; w < 3; ++w)
                StoreLe32(out + kVertexRecordSize * k + 4 * w, stored[w]);
        }
    });
    out += kVertexRecordSize * nVertex;
    const int64_t nByte = BitmapBytes(m.nFacet);
    ParallelFor(p->threads, parts, [&](int64_t part) {
        for (int64_t b = nByte * part / parts; b < nByte * (part + 1) / parts; ++b) {
            uint8_t byte = 0;
            for (int64_t i = 8 * b; i < std::min<int64_t>(8 * b + 8, m.nFacet); ++i)
                byte = uint8_t(byte | (IsLinked(p->link[i]) ? 1 : 0) << (i - 8 * b));
            out[b] = byte;
        }
    });
    return kPackHeaderSize + kVertexRecordSize * nVertex + nByte;
}

static bool AddDiff(Packing* p, int64_t piece, const NormalDiff& diff, int64_t* room)
{
    if (p->nDiffs[piece] == *room) {
        *room = *room * 2 + 64;
        void* grown = realloc(p->diffs[piece], size_t(*room) * sizeof(NormalDiff));
        if (grown == nullptr)
            return false;
        p->diffs[piece] = static_cast<NormalDiff*>(grown);
    }
    p->diffs[piece][p->nDiffs[piece]++] = diff;
    return true;
}

// A piece's records, with every facet's normal checked, and compared with
// the normal a reader computes from the corners. Stops at a facet whose
// corners are not in the vertex table. False when memory ran out.
static bool WritePieceRecords(Packing* p, int64_t piece)
{
    const StlModel& m = *p->m;
    uint8_t* out = p->out + p->offset[piece];
    MeshDefects& defects = p->defects[piece];
    int64_t room = 0;
    for (int64_t i = PieceBegin(*p, piece); i < PieceEnd(*p, piece); ++i) {
        PrefetchCorners(m, int32_t(std::min<int64_t>(i + kPrefetchFacets, INT32_MAX)));
        float e[kExpandedSize];
        if (ExpandFacet(e, m.f[i], m.v, m.nVertex) != 0) {
            p->firstBad[piece] = i;
            return true;
        }
        if (p->link[i] == kOrientationDefect)
            CountOrientationDefect(&defects);
        float recomputed[3];
        CountCheckResult(&defects, CheckAndRecompute(e, recomputed));
        for (int32_t j = 0; j < 3; ++j) {
            const double diff = std::fabs(double(e[j]) - double(recomputed[j]));
            if (diff > kNormalTolerance) {
                if (!AddDiff(p, piece, {int32_t(i), j, diff}, &room))
                    return false;
                break;
            }
        }
        WriteRecord(m, p->records, i, p->link[i], out);
        out += RecordLength(p->records, i, p->link[i]);
    }
    return true;
}

static void ReleasePacking(Packing* p)
{
    free(p->link);
    free(p->range);
    free(p->offset);
    free(p->defects);
    free(p->firstBad);
    if (p->diffs != nullptr)
        for (int64_t piece = 0; piece < p->nPiece; ++piece)
            free(p->diffs[piece]);
    free(p->diffs);
    free(p->nDiffs);
    free(p->out);
}

static bool AllocatePacking(Packing* p)
{
    const size_t n = size_t(p->nPiece);
    p->link = static_cast<uint8_t*>(calloc(size_t(p->m->nFacet) + 1, 1));
    p->range = static_cast<Range(*)[3]>(calloc(n, sizeof(Range[3])));
    p->offset = static_cast<int64_t*>(calloc(n + 1, sizeof(int64_t)));
    p->defects = static_cast<MeshDefects*>(calloc(n, sizeof(MeshDefects)));
    p->firstBad = static_cast<int64_t*>(malloc(n * sizeof(int64_t)));
    p->diffs = static_cast<NormalDiff**>(calloc(n, sizeof(NormalDiff*)));
    p->nDiffs = static_cast<int64_t*>(calloc(n, sizeof(int64_t)));
    return p->link != nullptr && p->range != nullptr && p->offset != nullptr && p->defects != nullptr &&
           p->firstBad != nullptr && p->diffs != nullptr && p->nDiffs != nullptr;
}

// The checkpoints and the normal differences, for the read-back.
static bool KeepFacts(Packing* p, int64_t length, PackedFacts* facts)
{
    facts->length = length;
    facts->nCheckpoint = p->nPiece;
    facts->checkpoint = static_cast<int64_t*>(malloc(size_t(p->nPiece + 1) * sizeof(int64_t)));
    int64_t nDiffs = 0;
    for (int64_t piece = 0; piece < p->nPiece; ++piece)
        nDiffs += p->nDiffs[piece];
    facts->diffs = static_cast<NormalDiff*>(malloc(size_t(nDiffs + 1) * sizeof(NormalDiff)));
    if (facts->checkpoint == nullptr || facts->diffs == nullptr)
        return false;
    facts->buffer = p->out;
    p->out = nullptr;
    for (int64_t piece = 0; piece < p->nPiece; ++piece) {
        facts->checkpoint[piece] = p->offset[piece];
        // A piece without differences has no table (memcpy takes no null).
        if (p->nDiffs[piece] > 0)
            memcpy(facts->diffs + facts->nDiffs, p->diffs[piece], size_t(p->nDiffs[piece]) * sizeof(NormalDiff));
        facts->nDiffs += p->nDiffs[piece];
    }
    return true;
}

void ReleasePackedFacts(PackedFacts* facts)
{
    free(facts->checkpoint);
    free(facts->diffs);
    free(facts->buffer);
    *facts = PackedFacts();
}

static int32_t NoMemory(Packing* p)
{
    ReleasePacking(p);
    ReportError(kMsgNoMemory, nullptr);
    return kPackFailed;
}

// Builds the file in p->out; returns its length, or -1 when memory ran out.
// *firstBad is the first facet whose corners are not in the vertex table.
static int64_t BuildFile(Packing* p, const char* name, int64_t* firstBad, FileSink* sink)
{
    const StlModel& m = *p->m;
    ParallelFor(p->threads, p->nPiece, [&](int64_t piece) { LinkAndMeasure(p, piece); });
    MendPieceStarts(p);
    SetLayout(p);
    ConsolePrint("\rWriting file %s", name);
    ConsoleFlush();
    const int64_t head = kPackHeaderSize + int64_t(kVertexRecordSize) * m.nVertex + BitmapBytes(m.nFacet);
    ParallelFor(p->threads, p->nPiece, [&](int64_t piece) {
        p->offset[piece + 1] = PieceLength(*p, piece, PieceEnd(*p, piece));
    });
    p->offset[0] = head;
    for (int64_t piece = 0; piece < p->nPiece; ++piece)
        p->offset[piece + 1] += p->offset[piece];
    const int64_t length = p->offset[p->nPiece];
    p->out = static_cast<uint8_t*>(AllocateTable(size_t(length + kSpareBytes)));
    if (p->out == nullptr)
        return -1;
    WriteHead(p);
    // The head goes out in parts of about 4 MiB, beside the first pieces.
    const int64_t headParts = sink->fd >= 0 ? (head + (int64_t(1) << 22) - 1) >> 22 : 0;
    std::atomic<bool> ok{true};
    ParallelFor(p->threads, headParts + p->nPiece, [&](int64_t task) {
        if (task < headParts) {
            const int64_t from = head * task / headParts;
            WriteOut(sink, p->out, from, head * (task + 1) / headParts - from);
            return;
        }
        const int64_t piece = task - headParts;
        p->firstBad[piece] = -1;
        if (!WritePieceRecords(p, piece))
            ok = false;
        else if (p->firstBad[piece] < 0)
            WriteOut(sink, p->out, p->offset[piece], p->offset[piece + 1] - p->offset[piece]);
    });
    if (!ok)
        return -1;
    *firstBad = -1;
    for (int64_t piece = 0; piece < p->nPiece && *firstBad < 0; ++piece)
        *firstBad = p->firstBad[piece];
    return length;
}

int32_t WritePackedModel(FILE* file, const char* name, const StlModel* model, int32_t threads, PackedFacts* facts,
                         const PackOutput& how)
{
    Packing p;
    p.m = model;
    p.threads = ThreadsFor(model->nFacet, kCheckpointFacets, threads);
    p.nPiece = std::max<int64_t>(1, (int64_t(model->nFacet) + kCheckpointFacets - 1) / kCheckpointFacets);
    ConsolePrint("\nAnalaizing..");
    ConsoleFlush();
    if (!AllocatePacking(&p))
        return NoMemory(&p);
    int64_t firstBad = -1;
    FileSink sink;
    sink.fd = how.zst ? -1 : RegularFileOf(file);
    int64_t length = BuildFile(&p, name, &firstBad, &sink);
    if (length < 0)
        return NoMemory(&p);
    int32_t result = kPackWritten;
    uint8_t* frame = nullptr;
    int64_t frameLength = 0;
    if (firstBad >= 0) {
        // What comes before the damaged facet is written, as the records
        // have always been written one by one until then.
        const int64_t piece = firstBad / kCheckpointFacets;
        length = p.offset[piece] + PieceLength(p, piece, firstBad);
        ReportMessage(Message::kDamagedInternal);
        result = kPackFailed;
    } else {
        MeshDefects total;
        for (int64_t piece = 0; piece < p.nPiece; ++piece)
            AddDefects(&total, p.defects[piece]);
        PrintDefectSummary(total);
        if (how.zst && (frame = MakeZstFrame(p.out, length, how.level, threads, &frameLength)) == nullptr)
            return NoMemory(&p);
        const int64_t fileLength = frame != nullptr ? frameLength : length;
        const double ratio = double(fileLength) * 100 / (double(model->nFacet) * 50);
        ConsolePrint("\nflen %" PRId64 " (%.1f%%)", fileLength, ratio);
    }
    const uint8_t* bytes = frame != nullptr ? frame : p.out;
    const int64_t fileLength = frame != nullptr ? frameLength : length;
    bool written = true;
    if (sink.fd >= 0 && firstBad >= 0) {
        // The damaged facet's piece up to it; the pieces after it go.
        const int64_t start = p.offset[firstBad / kCheckpointFacets];
        WriteOut(&sink, p.out, start, length - start);
        written = !sink.failed && ftruncate(sink.fd, off_t(length)) == 0;
    } else if (sink.fd >= 0) {
        written = !sink.failed;
    } else if (file != nullptr) {
        written = fwrite(bytes, 1, size_t(fileLength), file) == size_t(fileLength) && fflush(file) == 0;
    }
    if (!written) {
        ReportError(kMsgWriteError, name);
        result = kPackFailed;
    }
    free(frame);
    if (result == kPackWritten && facts != nullptr && !KeepFacts(&p, length, facts)) {
        ReleasePackedFacts(facts);
        return NoMemory(&p);
    }
    if (result == kPackWritten && facts != nullptr)
        facts->frameLength = frameLength;
    ReleasePacking(&p);
    return result;
}
