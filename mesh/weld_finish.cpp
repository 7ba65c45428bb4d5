// The end of a welding: the distinct corners of every partition sorted into
// the vertex table, and every corner's tag turned into its vertex index. At
// the end of the file, the whole welding of a source that cannot fail.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "common/console.h"
#include "common/parallel.h"
#include "common/report_error.h"
#include "common/stl_format.h"
#include "mesh/corner_sort.h"
#include "mesh/weld_state.h"

static int32_t RefuseTooManyVertices(Welder* w, int64_t nDistinct)
{
    char text[96];
    snprintf(text, sizeof text, ": %" PRId64 " distinct corners, at most %i", nDistinct, int(kMaxVertices));
    WeldRelease(w);
    ReportMessage(Message::kTooManyVertices, text);
    return kWeldTooManyVertices;
}

static void PrintWeldStatistics(const StlModel& model)
{
    const int64_t nFacet = model.nFacet;
    const int64_t nVertex = model.nVertex;
    ConsolePrint("\nFacets %" PRId64 ", STL memory %" PRId64, nFacet, 50 * nFacet);
    ConsolePrint("\nVertices %" PRId64 ", Indexes %" PRId64 "; memory %" PRId64 "+%" PRId64 " = %" PRId64, nVertex, nFacet,
           12 * nVertex, 24 * nFacet, 12 * nVertex + 24 * nFacet);
}

// A sample of the distinct corners, taken evenly from every partition.
static size_t SampleCorners(const WeldState* s, int64_t nDistinct, CornerKey* sample, size_t room)
{
    size_t n = 0;
    for (int32_t p = 0; p < s->nPart && nDistinct > 0; ++p) {
        const Partition& part = s->part[p];
        const size_t take = size_t(uint64_t(room) * part.nDistinct / uint64_t(nDistinct));
        for (size_t i = 0; i < take && n < room; ++i)
            sample[n++] = KeyOf(part.distinct[size_t(uint64_t(i) * part.nDistinct / take)]);
    }
    return n;
}

// The sorting of the distinct corners: cut into ranges of the corner order
// (chosen from a sample, so that they are of about equal size whatever the
// coordinates), each range sorted on its own.
struct VertexSort {
    int32_t nRange = 1;
    CornerKey splitters[kMaxPartitions];
    int64_t start[kMaxPartitions + 1] = {};           // of each range in entries
    int64_t at[kMaxPartitions][kMaxPartitions] = {};  // where partition p's corners of range r go
    uint32_t rankBase[kMaxPartitions] = {};           // of each partition's corners in rank
    SortEntry* entries = nullptr;
    uint32_t* rank = nullptr;                         // the vertex index of a tag's corner
};

static int32_t RangeOfCorner(const VertexSort& vs, const uint32_t bits[3])
{
    return vs.nRange > 1 ? RangeOf(KeyOf(bits), vs.splitters, vs.nRange - 1) : 0;
}

// Every distinct corner, as an entry with its tag, into its range. Each
// partition's corners are released once spread.
static void SpreadIntoRanges(WeldState* s, VertexSort* vs, int64_t nDistinct)
{
    constexpr size_t kSamplePerRange = 64;
    CornerKey sample[kSamplePerRange * kMaxPartitions];
    const int32_t wanted = std::min<int32_t>(kMaxPartitions, 4 * s->threads);
    vs->nRange = 1 + ChooseSplitters(sample, SampleCorners(s, nDistinct, sample, kSamplePerRange * size_t(wanted)),
                                     wanted, vs->splitters);
    ParallelFor(s->threads, s->nPart, [&](int64_t p) {
        for (uint32_t id = 0; id < s->part[p].nDistinct; ++id)
            ++vs->at[p][RangeOfCorner(*vs, s->part[p].distinct[id])];
    });
    int64_t position = 0;
    for (int32_t r = 0; r < vs->nRange; ++r) {
        vs->start[r] = position;
        for (int32_t p = 0; p < s->nPart; ++p) {
            const int64_t n = vs->at[p][r];
            vs->at[p][r] = position;
            position += n;
        }
    }
    vs->start[vs->nRange] = position;
    ParallelFor(s->threads, s->nPart, [&](int64_t p) {
        Partition& part = s->part[p];
        int64_t at[kMaxPartitions];
        std::copy(vs->at[p], vs->at[p] + vs->nRange, at);
        for (uint32_t id = 0; id < part.nDistinct; ++id) {
            SortEntry& e = vs->entries[at[RangeOfCorner(*vs, part.distinct[id])]++];
            memcpy(e.bits, part.distinct[id], sizeof e.bits);
            e.tag = uint32_t(p) << kIdBits | id;
        }
        free(part.distinct);
        part.distinct = nullptr;
    });
}

static uint32_t RankOf(const VertexSort& vs, uint32_t tag)
{
    return vs.rank[vs.rankBase[tag >> kIdBits] + (tag & (kMaxIds - 1))];
}

// Sorts every range on its own and keeps, for every tag, the position of
// its corner: its vertex index. Each thread sorts in a scratch block of its
// own, kept for all the ranges it takes. False when memory ran out.
static bool SortRanges(const WeldState* s, VertexSort* vs, int64_t nDistinct)
{
    vs->rank = static_cast<uint32_t*>(malloc((size_t(nDistinct) + 1) * sizeof(uint32_t)));
    if (vs->rank == nullptr)
        return false;
    size_t most = 1;
    for (int32_t r = 0; r < vs->nRange; ++r)
        most = std::max(most, size_t(vs->start[r + 1] - vs->start[r]));
    const int32_t members = std::min(s->threads, vs->nRange);
    const size_t bytes = size_t(members) * most * sizeof(SortEntry);
    auto* scratch = static_cast<SortEntry*>(TakeScratch(bytes));
    if (scratch == nullptr)
        return false;
    // Corners of equal keys hold NaNs and all come from partition 0, in file
    // order: the stable sort keeps that order.
    std::atomic<int32_t> next{0};
    RunTeam(members, [&](Team&, int32_t member) {
        for (int32_t r = next++; r < vs->nRange; r = next++) {
            SortEntries(vs->entries + vs->start[r], size_t(vs->start[r + 1] - vs->start[r]),
                        scratch + size_t(member) * most);
            for (int64_t i = vs->start[r]; i < vs->start[r + 1]; ++i) {
                const uint32_t tag = vs->entries[i].tag;
                vs->rank[vs->rankBase[tag >> kIdBits] + (tag & (kMaxIds - 1))] = uint32_t(i);
            }
        }
    });
    ReleaseScratch(scratch, bytes);
    return true;
}

// The sorted entries become the model's vertex table, and every corner's tag
// its vertex index.
static void PlaceVertices(const WeldState* s, const VertexSort& vs, int64_t nDistinct)
{
    StlModel* model = s->model;
    // In place: vertex i lies at or before entry i, and after the entries it
    // has already been read from.
    auto* table = reinterpret_cast<Vertex*>(vs.entries);
    for (int64_t i = 0; i < nDistinct; ++i) {
        const SortEntry e = vs.entries[i];
        memcpy(&table[i], e.bits, sizeof table[i]);
    }
    model->v = static_cast<Vertex*>(ResizeTable(vs.entries, (size_t(nDistinct) + 1) * sizeof(Vertex)));
    if (model->v == nullptr)
        model->v = table;  // a shrink that fails leaves the larger block
    model->nVertex = int32_t(nDistinct);
    const int64_t nFacet = model->nFacet;
    const int64_t pieces = std::max<int64_t>(1, std::min<int64_t>(4 * s->threads, nFacet / 4096));
    ParallelFor(s->threads, pieces, [&](int64_t piece) {
        for (int64_t i = nFacet * piece / pieces; i < nFacet * (piece + 1) / pieces; ++i)
            for (int32_t& word : model->f[i].iVertex)
                word = int32_t(RankOf(vs, uint32_t(word)));
    });
}

int32_t WeldFinish(Welder* w)
{
    WeldState* s = w->state;
    VertexSort vs;
    int64_t nDistinct = 0;
    for (int32_t p = 0; p < s->nPart; ++p) {
        vs.rankBase[p] = uint32_t(std::min<int64_t>(nDistinct, kMaxVertices));
        nDistinct += s->part[p].nDistinct;
        // The tables are done with before the sort needs its memory.
        if (s->part[p].ownsTable)
            free(s->part[p].table);
        s->part[p].table = nullptr;
        s->part[p].ownsTable = false;
    }
    if (nDistinct > kMaxVertices)
        return RefuseTooManyVertices(w, nDistinct);
    // The entries take over the tables' memory, whose pages are in place,
    // grown only where they need more.
    const size_t entryBytes = (size_t(nDistinct) + 1) * sizeof(SortEntry);
    if (entryBytes > s->memoryBytes) {
        void* grown = ResizeTable(s->memory, entryBytes);
        if (grown == nullptr)
            return WeldNoMemory(w);
        s->memory = static_cast<uint8_t*>(grown);
        s->memoryBytes = entryBytes;
    }
    vs.entries = reinterpret_cast<SortEntry*>(s->memory);
    s->memory = nullptr;
    SpreadIntoRanges(s, &vs, nDistinct);
    if (!SortRanges(s, &vs, nDistinct)) {
        free(vs.entries);
        free(vs.rank);
        return WeldNoMemory(w);
    }
    PlaceVertices(s, vs, nDistinct);
    free(vs.rank);
    StlModel* model = s->model;
    WeldRelease(w);
    PrintWeldStatistics(*model);
    return kWeldOk;
}

// Records held in memory.
static int64_t ReadHeld(void* context, int64_t first, int64_t n, uint8_t* out)
{
    memcpy(out, static_cast<const uint8_t*>(context) + first * kStlRecordSize, size_t(n) * kStlRecordSize);
    return n;
}

int32_t WeldAll(StlModel* model, const RecordSource& source, int64_t n, int32_t threads)
{
    Welder w;
    bool readError = false;
    int32_t result = WeldStart(&w, model, source, n, n, threads);
    if (result == kWeldOk)
        result = WeldRead(&w, &readError);
    if (result == kWeldOk)
        result = WeldFinish(&w);
    WeldRelease(&w);
    return result;
}

int32_t WeldVertices(StlModel* model, const uint8_t* records, int32_t threads)
{
    RecordSource source;
    source.read = ReadHeld;
    source.context = const_cast<uint8_t*>(records);
    source.seekable = true;
    return WeldAll(model, source, model->nFacet, threads);
}
