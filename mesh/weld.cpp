#include "mesh/weld.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/console.h"
#include "common/byte_order.h"
#include "common/parallel.h"
#include "common/report_error.h"
#include "common/stl_format.h"
#include "mesh/corner_sort.h"

constexpr uint32_t kSignBit = 0x80000000u;
// Records read and welded at a time.
constexpr int64_t kBlockRecords = 1 << 18;
// Facets below which a thread more does not pay.
constexpr int64_t kFacetsPerThread = 1 << 16;
constexpr int32_t kMaxPartitions = 64;

// While welding, a corner's word holds a tag: the partition in bits 25..30,
// the corner's id within the partition below. A word with bit 31 set is a
// corner equal to corner (word & 3) of the facet before.
constexpr uint32_t kIdBits = 25;
constexpr uint32_t kMaxIds = 1u << kIdBits;
constexpr uint32_t kSameAsBefore = 0x80000000u;

static bool IsNan(uint32_t bits)
{
    return (bits & ~kSignBit) > 0x7F800000u;
}

static bool HasNan(const uint32_t c[3])
{
    return IsNan(c[0]) || IsNan(c[1]) || IsNan(c[2]);
}

// -0.0 and +0.0 are one coordinate: both hash and compare as +0.0.
static uint32_t PositiveZero(uint32_t bits)
{
    return bits == kSignBit ? 0u : bits;
}

static bool SameCoordinate(uint32_t a, uint32_t b)
{
    return a == b || ((a | b) & ~kSignBit) == 0;
}

static bool SameCorner(const uint32_t a[3], const uint32_t b[3])
{
    return SameCoordinate(a[0], b[0]) && SameCoordinate(a[1], b[1]) && SameCoordinate(a[2], b[2]);
}

static uint64_t HashCorner(const uint32_t c[3])
{
    uint64_t h = PositiveZero(c[0]) * 0x9E3779B97F4A7C15ull;
    h ^= PositiveZero(c[1]) * 0xC2B2AE3D27D4EB4Full;
    h ^= PositiveZero(c[2]) * 0x165667B19E3779F9ull;
    return h ^ (h >> 29);
}

static void LoadCorner(const uint8_t* p, uint32_t c[3])
{
    c[0] = LoadLe32(p);
    c[1] = LoadLe32(p + 4);
    c[2] = LoadLe32(p + 8);
}

// ---------------------------------------------------------------------------
// A partition: its distinct corners by id, in order of first appearance, and
// an open-addressing table over them. A slot holds half of the corner's hash
// in its high word and id + 1 in its low word (0: free); the table is rebuilt from
// the corners when it grows, so an old and a new table never live together.

struct Partition {
    uint32_t (*distinct)[3] = nullptr;
    uint32_t nDistinct = 0;  // counted on past kMaxIds, but not stored
    uint32_t room = 0;
    uint64_t* table = nullptr;
    uint32_t nSlots = 0;
    bool failed = false;     // memory ran out
};

// The high half of the hash picks the slot, the low half is kept in it.
static uint32_t SlotOf(uint64_t hash, uint32_t nSlots)
{
    return uint32_t(((hash >> 32) * nSlots) >> 32);
}

static uint64_t SlotTag(uint64_t hash)
{
    return hash << 32;
}

static void PlaceSlot(uint64_t* table, uint32_t nSlots, uint64_t hash, uint32_t id)
{
    uint32_t at = SlotOf(hash, nSlots);
    while (table[at] != 0)
        at = at + 1 == nSlots ? 0 : at + 1;
    table[at] = SlotTag(hash) | (id + 1);
}

// Keeps the table at most 80 % full, growing it by half.
static bool MakeTable(Partition* p, uint32_t nSlots)
{
    free(p->table);
    p->table = static_cast<uint64_t*>(AllocateZeroedTable(nSlots, sizeof(uint64_t)));
    if (p->table == nullptr)
        return false;
    p->nSlots = nSlots;
    for (uint32_t id = 0; id < std::min(p->nDistinct, kMaxIds); ++id)
        if (!HasNan(p->distinct[id]))
            PlaceSlot(p->table, nSlots, HashCorner(p->distinct[id]), id);
    return true;
}

static bool AddDistinct(Partition* p, const uint32_t c[3])
{
    if (p->nDistinct >= kMaxIds) {
        ++p->nDistinct;  // too many in any case: only counted
        return true;
    }
    if (p->nDistinct == p->room) {
        const uint32_t room = uint32_t(std::min<uint64_t>(kMaxIds, uint64_t(p->room) * 3 / 2 + 1024));
        void* grown = realloc(p->distinct, size_t(room) * sizeof p->distinct[0]);
        if (grown == nullptr)
            return false;
        p->distinct = static_cast<uint32_t(*)[3]>(grown);
        p->room = room;
    }
    memcpy(p->distinct[p->nDistinct++], c, sizeof p->distinct[0]);
    return true;
}

// The id of the distinct corner equal to c, after adding it when it is new.
// A corner with a NaN equals nothing: it is always a corner of its own and
// never enters the table.
static uint32_t FindCorner(Partition* p, const uint32_t c[3])
{
    // A partition whose memory ran out welds no more: the welding fails.
    if (p->failed)
        return 0;
    const uint32_t id = p->nDistinct;
    if (HasNan(c)) {
        p->failed = p->failed || !AddDistinct(p, c);
        return id;
    }
    const uint64_t hash = HashCorner(c);
    const uint64_t tag = SlotTag(hash);
    uint32_t at = SlotOf(hash, p->nSlots);
    for (; p->table[at] != 0; at = at + 1 == p->nSlots ? 0 : at + 1) {
        const uint64_t slot = p->table[at];
        if ((slot & 0xFFFFFFFF00000000ull) == tag && SameCorner(p->distinct[uint32_t(slot) - 1], c))
            return uint32_t(slot) - 1;
    }
    if (!AddDistinct(p, c)) {
        p->failed = true;
        return id;
    }
    if (id >= kMaxIds)
        return id;
    p->table[at] = tag | (id + 1);
    if (uint64_t(p->nDistinct) * 10 > uint64_t(p->nSlots) * 7) {
        const uint64_t grown = uint64_t(p->nSlots) * 3 / 2 + 1;
        p->failed = grown > 0xFFFFFFFFu || !MakeTable(p, uint32_t(grown));
    }
    return id;
}

// ---------------------------------------------------------------------------
// The welding's state. Each block of records is split into nSub pieces, one
// a thread; piece sub routes its corners into list (sub, p) of partition p.

struct RouteEntry {
    uint32_t corner[3];  // after welding, corner[0] holds the tag
    uint32_t at;         // 3 r + k: corner k of record r of the block
};

struct RouteList {
    RouteEntry* e = nullptr;
    size_t n = 0;
    size_t room = 0;
};

struct WeldState {
    StlModel* model = nullptr;
    RecordSource source;
    int64_t count = 0;
    int64_t capacity = 0;  // facets model->f has room for
    int32_t threads = 1;
    int32_t nSub = 1;
    int32_t nPart = 1;
    Partition part[kMaxPartitions];
    RouteList* lists = nullptr;  // nSub x nPart
    uint8_t* block = nullptr;
};

static RouteList& ListOf(WeldState* s, int32_t sub, int32_t p)
{
    return s->lists[size_t(sub) * size_t(s->nPart) + size_t(p)];
}

static int32_t NoMemory(Welder* w)
{
    WeldRelease(w);
    ReportError(kMsgNoMemory, nullptr);
    return kWeldNoMemory;
}

int32_t WeldStart(Welder* w, StlModel* model, const RecordSource& source, int64_t count, int64_t expected,
                  int32_t threads)
{
    w->state = new (std::nothrow) WeldState;
    if (w->state == nullptr)
        return NoMemory(w);
    WeldState* s = w->state;
    s->model = model;
    s->source = source;
    s->count = std::max<int64_t>(count, 0);
    model->nFacet = 0;
    model->nVertex = 0;
    s->threads = ThreadsFor(expected, kFacetsPerThread, threads);
    if (s->threads > 1) {
        s->nSub = source.seekable ? s->threads : 1;
        s->nPart = std::min(kMaxPartitions, 4 * s->threads);
    }
    s->capacity = std::max<int64_t>(0, std::min(expected, int64_t(INT32_MAX) - 1));
    model->f = static_cast<Facet*>(AllocateTable((size_t(s->capacity) + 1) * sizeof(Facet)));
    s->lists = static_cast<RouteList*>(calloc(size_t(s->nSub) * size_t(s->nPart), sizeof(RouteList)));
    const int64_t blockRecords = std::min(kBlockRecords, std::max<int64_t>(s->count, 1));
    s->block = static_cast<uint8_t*>(malloc(size_t(blockRecords) * kStlRecordSize));
    if (model->f == nullptr || s->lists == nullptr || s->block == nullptr)
        return NoMemory(w);
    // A closed mesh has about half as many vertices as facets; the tables
    // start with room for that.
    const uint64_t slots = uint64_t(std::max<int64_t>(expected, 1)) * 3 / 4 / uint64_t(s->nPart) + 64;
    for (int32_t p = 0; p < s->nPart; ++p)
        if (!MakeTable(&s->part[p], uint32_t(std::min<uint64_t>(slots, kMaxIds))))
            return NoMemory(w);
    return kWeldOk;
}

// Corners are spread over the partitions by their hash, so that every block
// keeps every partition busy. Corners with a NaN, which never weld, all go to
// partition 0: then corners of equal order all come from one partition, in
// file order.
static int32_t PartitionOf(const WeldState* s, const uint32_t c[3])
{
    if (s->nPart == 1 || HasNan(c))
        return 0;
    return 1 + int32_t((uint64_t(uint32_t(HashCorner(c))) * uint64_t(s->nPart - 1)) >> 32);
}

// Whether the 12 bytes of two corners are the same.
static bool SameCornerBytes(const uint8_t* a, const uint8_t* b)
{
    uint64_t a8, b8;
    uint32_t a4, b4;
    memcpy(&a8, a, 8);
    memcpy(&b8, b, 8);
    memcpy(&a4, a + 8, 4);
    memcpy(&b4, b + 8, 4);
    return a8 == b8 && a4 == b4;
}

// Table lookups run ahead of use in two steps, to hide the memory latency:
// the slot of a corner far ahead is fetched, and for a corner nearer ahead,
// whose slot has arrived by then, the distinct corner the slot names.
constexpr int64_t kSlotAhead = 16;
constexpr int64_t kCornerAhead = 8;

static void PrefetchSlot(const Partition& part, const uint32_t c[3])
{
    if (part.table != nullptr)
        __builtin_prefetch(&part.table[SlotOf(HashCorner(c), part.nSlots)]);
}

static void PrefetchCorner(const Partition& part, const uint32_t c[3])
{
    if (part.table == nullptr)
        return;
    const uint64_t hash = HashCorner(c);
    const uint64_t slot = part.table[SlotOf(hash, part.nSlots)];
    if (slot != 0 && (slot & 0xFFFFFFFF00000000ull) == SlotTag(hash) && uint32_t(slot) - 1 < part.nDistinct)
        __builtin_prefetch(part.distinct[uint32_t(slot) - 1]);
}

// The corners of a record that the record before it does not share:
// neighbouring facets mostly share corners.
template <class Fetch>
static void PrefetchRecord(const uint8_t* record, Fetch fetch)
{
    const uint8_t* corner = record + kStlCornerOffset;
    for (int k = 0; k < 3; ++k, corner += 12) {
        if (SameCornerBytes(corner, corner - 12 * k - kStlRecordSize) ||
            SameCornerBytes(corner, corner - 12 * k - kStlRecordSize + 12) ||
            SameCornerBytes(corner, corner - 12 * k - kStlRecordSize + 24))
            continue;
        uint32_t c[3];
        LoadCorner(corner, c);
        fetch(c);
    }
}

static bool Append(RouteList* list, const uint32_t c[3], uint32_t at)
{
    if (list->n == list->room) {
        const size_t room = list->room * 2 + 256;
        RouteEntry* grown = static_cast<RouteEntry*>(realloc(list->e, room * sizeof(RouteEntry)));
        if (grown == nullptr)
            return false;
        list->e = grown;
        list->room = room;
    }
    list->e[list->n++] = {{c[0], c[1], c[2]}, at};
    return true;
}

// Records begin .. end - 1 of the block, whose first record is facet first:
// normals into the facets, and each corner either marked as equal to a
// corner of the record before or routed to its partition. With one
// partition there is nothing to route: the corners are welded at once.
static bool RoutePiece(WeldState* s, int64_t first, int64_t begin, int64_t end, int32_t sub)
{
    for (int32_t p = 0; p < s->nPart; ++p)
        ListOf(s, sub, p).n = 0;
    const bool direct = s->nPart == 1 && s->nSub == 1;
    bool ok = true;
    for (int64_t r = begin; r < end; ++r) {
        const uint8_t* record = s->block + r * kStlRecordSize;
        Facet& facet = s->model->f[first + r];
        if (direct && r + kSlotAhead < end) {
            const Partition& part = s->part[0];
            PrefetchRecord(record + kSlotAhead * kStlRecordSize, [&](const uint32_t* c) { PrefetchSlot(part, c); });
            PrefetchRecord(record + kCornerAhead * kStlRecordSize, [&](const uint32_t* c) { PrefetchCorner(part, c); });
        }
        for (int k = 0; k < 3; ++k)
            facet.normal[k] = BitsFloat(LoadLe32(record + kStlNormalOffset + 4 * k));
        for (int k = 0; k < 3; ++k) {
            const uint8_t* corner = record + kStlCornerOffset + 12 * k;
            uint32_t c[3];
            LoadCorner(corner, c);
            int32_t same = -1;
            if (r > begin && !HasNan(c))
                for (int j = 0; j < 3; ++j)
                    if (SameCornerBytes(corner, corner - 12 * k - kStlRecordSize + 12 * j))
                        same = j;
            if (same >= 0) {
                facet.iVertex[k] = direct ? (&facet)[-1].iVertex[same] : int32_t(kSameAsBefore | uint32_t(same));
            } else if (direct) {
                const uint32_t id = FindCorner(&s->part[0], c);
                facet.iVertex[k] = int32_t(id < kMaxIds ? id : 0);
            } else {
                ok = Append(&ListOf(s, sub, PartitionOf(s, c)), c, uint32_t(3 * r + k)) && ok;
            }
        }
    }
    return ok;
}

// Partition p's corners of the block, in file order, become tags.
static void WeldPartition(WeldState* s, int32_t p)
{
    Partition* part = &s->part[p];
    for (int32_t sub = 0; sub < s->nSub; ++sub) {
        RouteList& list = ListOf(s, sub, p);
        for (size_t i = 0; i < list.n; ++i) {
            if (i + kSlotAhead < list.n)
                PrefetchSlot(*part, list.e[i + kSlotAhead].corner);
            if (i + kCornerAhead < list.n)
                PrefetchCorner(*part, list.e[i + kCornerAhead].corner);
            const uint32_t id = FindCorner(part, list.e[i].corner);
            list.e[i].corner[0] = id < kMaxIds ? uint32_t(p) << kIdBits | id : 0;
        }
    }
}

// The tags go into the piece's facets, and each corner equal to one of the
// facet before takes its tag.
static void ScatterPiece(WeldState* s, int64_t first, int64_t begin, int64_t end, int32_t sub)
{
    Facet* f = s->model->f + first;
    for (int32_t p = 0; p < s->nPart; ++p) {
        const RouteList& list = ListOf(s, sub, p);
        for (size_t i = 0; i < list.n; ++i)
            f[list.e[i].at / 3].iVertex[list.e[i].at % 3] = int32_t(list.e[i].corner[0]);
    }
    for (int64_t r = begin; r < end; ++r)
        for (int32_t& word : f[r].iVertex)
            if ((uint32_t(word) & kSameAsBefore) != 0)
                word = f[r - 1].iVertex[word & 3];
}

static bool GrowFacets(WeldState* s, int64_t n)
{
    if (s->model->nFacet + n <= s->capacity)
        return true;
    const int64_t grown = std::max(s->model->nFacet + n, s->capacity * 2);
    if (grown > INT32_MAX - 1)
        return false;
    Facet* f = static_cast<Facet*>(ResizeTable(s->model->f, (size_t(grown) + 1) * sizeof(Facet)));
    if (f == nullptr)
        return false;
    s->model->f = f;
    s->capacity = grown;
    return true;
}

// What the team shares while it welds.
struct WeldRun {
    int64_t first = 0;   // the block's first record
    int64_t n = 0;       // its records
    bool last = false;
    std::atomic<int32_t> nextPart{0};
    std::atomic<bool> readError{false};
    std::atomic<bool> noMemory{false};
};

// Member 0 between blocks: the next block's extent; a source that cannot seek
// is read here, and its end may come early.
static void NextBlock(WeldState* s, WeldRun* run)
{
    run->first += run->n;
    run->n = std::min(kBlockRecords, s->count - run->first);
    run->nextPart = 0;
    if (run->n > 0 && !GrowFacets(s, run->n))
        run->noMemory = true;
    if (run->n > 0 && !run->noMemory && !s->source.seekable) {
        const int64_t got = s->source.read(s->source.context, run->first, run->n, s->block);
        run->readError = run->readError || got < 0;
        run->n = std::max<int64_t>(got, 0);
        run->last = run->n < std::min(kBlockRecords, s->count - run->first);
    }
    if (run->readError || run->noMemory)
        run->n = 0;
}

static void WeldAsMember(WeldState* s, WeldRun* run, Team& team, int32_t member)
{
    for (;;) {
        if (member == 0)
            NextBlock(s, run);
        team.Sync();
        if (run->n == 0)
            return;
        for (int32_t sub = member; sub < s->nSub; sub += team.size) {
            const int64_t begin = run->n * sub / s->nSub;
            const int64_t end = run->n * (sub + 1) / s->nSub;
            if (s->source.seekable) {
                const int64_t want = end - begin;
                if (s->source.read(s->source.context, run->first + begin, want,
                                   s->block + begin * kStlRecordSize) != want)
                    run->readError = true;
            }
            if (!RoutePiece(s, run->first, begin, end, sub))
                run->noMemory = true;
        }
        team.Sync();
        if (s->nPart > 1) {
            for (int32_t p = run->nextPart++; p < s->nPart; p = run->nextPart++)
                WeldPartition(s, p);
            team.Sync();
            for (int32_t sub = member; sub < s->nSub; sub += team.size)
                ScatterPiece(s, run->first, run->n * sub / s->nSub, run->n * (sub + 1) / s->nSub, sub);
        }
        if (member == 0)
            s->model->nFacet = int32_t(run->first + run->n);
        team.Sync();
        if (run->last)
            return;
    }
}

int32_t WeldRead(Welder* w, bool* readError)
{
    WeldState* s = w->state;
    WeldRun run;
    RunTeam(s->threads, [&](Team& team, int32_t member) { WeldAsMember(s, &run, team, member); });
    *readError = run.readError;
    bool failed = run.noMemory;
    for (int32_t p = 0; p < s->nPart; ++p)
        failed = failed || s->part[p].failed;
    if (failed)
        return NoMemory(w);
    return kWeldOk;
}

// ---------------------------------------------------------------------------

static int32_t RefuseTooManyVertices(Welder* w, int64_t nDistinct)
{
    char text[96];
    snprintf(text, sizeof text, "Too many vertices: %" PRId64 " distinct corners, at most %i", nDistinct,
             int(kMaxVertices));
    WeldRelease(w);
    ReportError(kFileFault, text);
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

// Every distinct corner, as an entry with its tag, into its range.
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
        const Partition& part = s->part[p];
        int64_t at[kMaxPartitions];
        std::copy(vs->at[p], vs->at[p] + vs->nRange, at);
        for (uint32_t id = 0; id < part.nDistinct; ++id) {
            SortEntry& e = vs->entries[at[RangeOfCorner(*vs, part.distinct[id])]++];
            memcpy(e.bits, part.distinct[id], sizeof e.bits);
            e.tag = uint32_t(p) << kIdBits | id;
        }
    });
}

static uint32_t RankOf(const VertexSort& vs, uint32_t tag)
{
    return vs.rank[vs.rankBase[tag >> kIdBits] + (tag & (kMaxIds - 1))];
}

int32_t WeldFinish(Welder* w)
{
    WeldState* s = w->state;
    StlModel* model = s->model;
    VertexSort vs;
    int64_t nDistinct = 0;
    for (int32_t p = 0; p < s->nPart; ++p) {
        vs.rankBase[p] = uint32_t(std::min<int64_t>(nDistinct, kMaxVertices));
        nDistinct += s->part[p].nDistinct;
        // The tables are done with before the sort needs its memory.
        free(s->part[p].table);
        s->part[p].table = nullptr;
    }
    if (nDistinct > kMaxVertices)
        return RefuseTooManyVertices(w, nDistinct);
    vs.entries = static_cast<SortEntry*>(AllocateTable((size_t(nDistinct) + 1) * sizeof(SortEntry)));
    if (vs.entries == nullptr)
        return NoMemory(w);
    SpreadIntoRanges(s, &vs, nDistinct);
    for (int32_t p = 0; p < s->nPart; ++p) {
        free(s->part[p].distinct);
        s->part[p].distinct = nullptr;
    }
    vs.rank = static_cast<uint32_t*>(malloc((size_t(nDistinct) + 1) * sizeof(uint32_t)));
    if (vs.rank == nullptr) {
        free(vs.entries);
        return NoMemory(w);
    }
    // Corners of equal keys hold NaNs and all come from partition 0, in file
    // order: the stable sort keeps that order.
    std::atomic<bool> sorted{true};
    ParallelFor(s->threads, vs.nRange, [&](int64_t r) {
        if (!SortEntries(vs.entries + vs.start[r], size_t(vs.start[r + 1] - vs.start[r])))
            sorted = false;
        for (int64_t i = vs.start[r]; i < vs.start[r + 1]; ++i) {
            const uint32_t tag = vs.entries[i].tag;
            vs.rank[vs.rankBase[tag >> kIdBits] + (tag & (kMaxIds - 1))] = uint32_t(i);
        }
    });
    if (!sorted) {
        free(vs.entries);
        free(vs.rank);
        return NoMemory(w);
    }
    // The entries become the vertex table in place: vertex i lies at or
    // before entry i, and after the entries it has already been read from.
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
    free(vs.rank);
    WeldRelease(w);
    PrintWeldStatistics(*model);
    return kWeldOk;
}

void WeldRelease(Welder* w)
{
    WeldState* s = w->state;
    if (s == nullptr)
        return;
    for (int32_t p = 0; p < s->nPart; ++p) {
        free(s->part[p].table);
        free(s->part[p].distinct);
    }
    if (s->lists != nullptr)
        for (size_t i = 0; i < size_t(s->nSub) * size_t(s->nPart); ++i)
            free(s->lists[i].e);
    free(s->lists);
    free(s->block);
    delete s;
    w->state = nullptr;
}

// Records held in memory.
static int64_t ReadHeld(void* context, int64_t first, int64_t n, uint8_t* out)
{
    memcpy(out, static_cast<const uint8_t*>(context) + first * kStlRecordSize, size_t(n) * kStlRecordSize);
    return n;
}

int32_t WeldVertices(StlModel* model, const uint8_t* records, int32_t threads)
{
    const int64_t n = model->nFacet;
    RecordSource source;
    source.read = ReadHeld;
    source.context = const_cast<uint8_t*>(records);
    source.seekable = true;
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
