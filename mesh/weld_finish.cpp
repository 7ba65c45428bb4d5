// The end of a welding: the distinct corners sorted into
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

static void PrintWeldStatistics(const StlModel& model)
{
    const int64_t nFacet = model.nFacet;
    const int64_t nVertex = model.nVertex;
    ConsolePrint("\nFacets %" PRId64 ", STL memory %" PRId64, nFacet, 50 * nFacet);
    ConsolePrint("\nVertices %" PRId64 ", Indexes %" PRId64 "; memory %" PRId64 "+%" PRId64 " = %" PRId64, nVertex, nFacet,
           12 * nVertex, 24 * nFacet, 12 * nVertex + 24 * nFacet);
}

// The corner as the vertex table holds it: its zeros have the signs of its
// first appearance.
static void VertexBits(const DistinctCorner& d, uint32_t bits[3])
{
    for (int k = 0; k < 3; ++k)
        bits[k] = (d.bits[k] & ~kSignBit) != 0 || HasNan(d.bits) ? d.bits[k] : (d.first >> k & 1) << 31;
}

// A sample of the distinct corners, taken evenly over the ids.
static size_t SampleCorners(const CornerTable& t, uint32_t nIds, CornerKey* sample, size_t room)
{
    size_t n = 0;
    for (size_t i = 0; i < room && nIds > 0; ++i) {
        const DistinctCorner& d = t.corners[uint64_t(i) * nIds / room];
        if (IsUsed(d))
            sample[n++] = KeyOf(d.bits);
    }
    return n;
}

// The sorting of the distinct corners: cut into ranges of the corner order
// (chosen from a sample, so that they are of about equal size whatever the
// coordinates), each range sorted on its own. The ids are spread into the
// ranges in pieces: up to kPieces of them over the ids, in parallel, of the
// corners without a NaN, and last the corners with a NaN, in the order of
// the file. Only corners with NaNs can have equal keys, and the stable sort
// keeps them in that order.
constexpr int32_t kPieces = kMaxRanges;
struct VertexSort {
    int32_t nRange = 1;
    int32_t nPiece = 1;     // and one more: the corners with a NaN
    CornerKey splitters[kMaxRanges];
    int64_t start[kMaxRanges + 1] = {};             // of each range in entries
    int64_t at[kPieces + 1][kMaxRanges] = {};       // where piece p's corners of range r go
    int64_t nanCount[kPieces] = {};                 // of each piece
    uint8_t* rangeOfId = nullptr;                   // with more than one range
    SortEntry* entries = nullptr;
    uint32_t* rank = nullptr;                       // the vertex index of an id's corner
    uint32_t* nans = nullptr;                       // the ids of corners with a NaN, in file order
    int64_t nNans = 0;
};

static int32_t RangeOfCorner(const VertexSort& vs, const uint32_t bits[3])
{
    return vs.nRange > 1 ? RangeOf(KeyOf(bits), vs.splitters, vs.nRange - 1) : 0;
}

static uint32_t PieceStart(const VertexSort& vs, uint32_t nIds, int64_t p)
{
    return uint32_t(uint64_t(nIds) * uint64_t(p) / uint64_t(vs.nPiece));
}

// Counts piece p's corners without a NaN by range (keeping each one's
// range) and its corners with a NaN.
static void CountPiece(const CornerTable& t, VertexSort* vs, uint32_t nIds, int64_t p)
{
    for (uint32_t id = PieceStart(*vs, nIds, p); id < PieceStart(*vs, nIds, p + 1); ++id) {
        const DistinctCorner& d = t.corners[id];
        if (!IsUsed(d))
            continue;
        if (HasNan(d.bits)) {
            ++vs->nanCount[p];
            continue;
        }
        const int32_t r = RangeOfCorner(*vs, d.bits);
        if (vs->rangeOfId != nullptr)
            vs->rangeOfId[id] = uint8_t(r);
        ++vs->at[p][r];
    }
}

// The corners with a NaN, in the order of the file: by chunk, and in a chunk
// by id (a chunk is welded by one thread, whose ids only grow), counted by
// range as the last piece. False when memory ran out.
static bool ListNans(const CornerTable& t, VertexSort* vs, uint32_t nIds)
{
    int64_t n = 0;
    for (int32_t p = 0; p < vs->nPiece; ++p)
        n += vs->nanCount[p];
    vs->nans = static_cast<uint32_t*>(malloc(size_t(n + 1) * sizeof(uint32_t)));
    if (vs->nans == nullptr)
        return false;
    for (int32_t p = 0; p < vs->nPiece; ++p)
        for (uint32_t id = PieceStart(*vs, nIds, p); vs->nanCount[p] > 0 && id < PieceStart(*vs, nIds, p + 1); ++id)
            if (IsUsed(t.corners[id]) && HasNan(t.corners[id].bits))
                vs->nans[vs->nNans++] = id;
    std::stable_sort(vs->nans, vs->nans + n,
                     [&](uint32_t a, uint32_t b) { return t.corners[a].first < t.corners[b].first; });
    for (int64_t i = 0; i < n; ++i)
        ++vs->at[vs->nPiece][RangeOfCorner(*vs, t.corners[vs->nans[i]].bits)];
    return true;
}

static void PutEntry(const DistinctCorner& d, uint32_t id, SortEntry* e)
{
    VertexBits(d, e->bits);
    e->tag = id;
}

// Every distinct corner, as an entry with its id, into its range. False
// when memory ran out.
static bool SpreadIntoRanges(WeldState* s, VertexSort* vs, uint32_t nIds, int64_t nDistinct)
{
    const CornerTable& t = s->table;
    constexpr size_t kSamplePerRange = 64;
    CornerKey sample[kSamplePerRange * kMaxRanges];
    const int32_t wanted = std::min<int32_t>(kMaxRanges, 4 * s->threads);
    vs->nRange = 1 + ChooseSplitters(sample, SampleCorners(t, nIds, sample, kSamplePerRange * size_t(wanted)),
                                     wanted, vs->splitters);
    if (vs->nRange > 1 && (vs->rangeOfId = static_cast<uint8_t*>(malloc(size_t(nIds) + 1))) == nullptr)
        return false;
    vs->nPiece = std::max<int32_t>(1, int32_t(std::min<int64_t>(kPieces, nDistinct / 4096)));
    ParallelFor(s->threads, vs->nPiece, [&](int64_t p) { CountPiece(t, vs, nIds, p); });
    if (!ListNans(t, vs, nIds))
        return false;
    int64_t position = 0;
    for (int32_t r = 0; r < vs->nRange; ++r) {
        vs->start[r] = position;
        for (int32_t p = 0; p <= vs->nPiece; ++p) {
            const int64_t n = vs->at[p][r];
            vs->at[p][r] = position;
            position += n;
        }
    }
    vs->start[vs->nRange] = position;
    // The corners with a NaN first: the pieces give their corners' pages
    // back once spread, so that the entries and the corners do not fill
    // memory together.
    for (int64_t i = 0; i < vs->nNans; ++i) {
        const DistinctCorner& d = t.corners[vs->nans[i]];
        PutEntry(d, vs->nans[i], &vs->entries[vs->at[vs->nPiece][RangeOfCorner(*vs, d.bits)]++]);
    }
    ParallelFor(s->threads, vs->nPiece, [&](int64_t p) {
        int64_t* at = vs->at[p];
        const uint32_t from = PieceStart(*vs, nIds, p);
        const uint32_t to = PieceStart(*vs, nIds, p + 1);
        for (uint32_t id = from; id < to; ++id) {
            const DistinctCorner& d = t.corners[id];
            if (IsUsed(d) && !HasNan(d.bits))
                PutEntry(d, id, &vs->entries[at[vs->rangeOfId != nullptr ? vs->rangeOfId[id] : 0]++]);
        }
        ReleasePages(t.corners + from, size_t(to - from) * sizeof(DistinctCorner));
    });
    return true;
}

// Sorts every range on its own and keeps, for every id, the position of its
// corner: its vertex index. Each thread sorts in a scratch block of its own,
// kept for all the ranges it takes. False when memory ran out.
static bool SortRanges(const WeldState* s, VertexSort* vs, uint32_t nIds)
{
    vs->rank = static_cast<uint32_t*>(malloc((size_t(nIds) + 1) * sizeof(uint32_t)));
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
    std::atomic<int32_t> next{0};
    RunTeam(members, [&](Team&, int32_t member) {
        for (int32_t r = next++; r < vs->nRange; r = next++) {
            SortEntries(vs->entries + vs->start[r], size_t(vs->start[r + 1] - vs->start[r]),
                        scratch + size_t(member) * most);
            for (int64_t i = vs->start[r]; i < vs->start[r + 1]; ++i)
                vs->rank[vs->entries[i].tag] = uint32_t(i);
        }
    });
    ReleaseScratch(scratch, bytes);
    return true;
}

// The sorted entries become the model's vertex table, and every corner's id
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
                word = int32_t(vs.rank[uint32_t(word)]);
    });
}

int32_t WeldFinish(Welder* w)
{
    WeldState* s = w->state;
    CornerTable& t = s->table;
    const uint32_t nIds = std::min(t.nextId.load(), t.room);
    const int64_t nDistinct = int64_t(nIds) - int64_t(t.unused.load());
    if (nDistinct > kMaxVertices)
        return WeldTooManyVertices(w, nDistinct);
    // The slots are done with; the entries are written as the corners are
    // given back.
    free(t.slots);
    t.slots = nullptr;
    VertexSort vs;
    vs.entries = static_cast<SortEntry*>(AllocateTable((size_t(nDistinct) + 1) * sizeof(SortEntry)));
    if (vs.entries == nullptr)
        return WeldNoMemory(w);
    bool sorted = SpreadIntoRanges(s, &vs, nIds, nDistinct);
    free(vs.nans);
    free(vs.rangeOfId);
    // Spread into the entries, the distinct corners are done with before
    // the sort needs its memory.
    free(t.corners);
    t.corners = nullptr;
    sorted = sorted && SortRanges(s, &vs, nIds);
    if (!sorted) {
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
