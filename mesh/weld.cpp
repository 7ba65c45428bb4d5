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
#include "mesh/weld_state.h"

// Records read and welded at a time.
constexpr int64_t kBlockRecords = 1 << 18;
// Facets below which a thread more does not pay.
constexpr int64_t kFacetsPerThread = 1 << 16;

static void LoadCorner(const uint8_t* p, uint32_t c[3])
{
    c[0] = LoadLe32(p);
    c[1] = LoadLe32(p + 4);
    c[2] = LoadLe32(p + 8);
}

int32_t WeldNoMemory(Welder* w)
{
    WeldRelease(w);
    ReportError(kMsgNoMemory, nullptr);
    return kWeldNoMemory;
}

static RouteList& ListOf(WeldState* s, int32_t sub, int32_t p)
{
    return s->lists[size_t(sub) * size_t(s->nPart) + size_t(p)];
}

int32_t WeldStart(Welder* w, StlModel* model, const RecordSource& source, int64_t count, int64_t expected,
                  int32_t threads)
{
    w->state = new (std::nothrow) WeldState;
    if (w->state == nullptr)
        return WeldNoMemory(w);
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
        return WeldNoMemory(w);
    // A closed mesh has about half as many vertices as facets; the tables
    // start with room for that.
    const uint64_t slots = std::min<uint64_t>(uint64_t(std::max<int64_t>(expected, 1)) * 3 / 4 / uint64_t(s->nPart) + 64,
                                              kMaxIds);
    s->memoryBytes = size_t(slots) * size_t(s->nPart) * sizeof(uint64_t);
    s->memory = static_cast<uint8_t*>(AllocateTable(s->memoryBytes));
    if (s->memory == nullptr)
        return WeldNoMemory(w);
    for (int32_t p = 0; p < s->nPart; ++p) {
        s->part[p].table = reinterpret_cast<uint64_t*>(s->memory) + size_t(p) * slots;
        s->part[p].nSlots = uint32_t(slots);
    }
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

// The corners of a record that the record before it does not share:
// neighbouring facets mostly share corners. (Always inlined, with the fetch
// it is given, for the reason given at PrefetchSlot.)
template <class Fetch>
[[gnu::always_inline]] static inline void PrefetchRecord(const uint8_t* record, Fetch fetch)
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
    // Each member zeroes its share of the tables first.
    const size_t from = s->memoryBytes * size_t(member) / size_t(team.size);
    const size_t to = s->memoryBytes * size_t(member + 1) / size_t(team.size);
    memset(s->memory + from, 0, to - from);
    team.Sync();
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

// The blocks and the routing are done with once every record is read.
static void ReleaseReading(WeldState* s)
{
    if (s->lists != nullptr)
        for (size_t i = 0; i < size_t(s->nSub) * size_t(s->nPart); ++i)
            free(s->lists[i].e);
    free(s->lists);
    s->lists = nullptr;
    free(s->block);
    s->block = nullptr;
}

int32_t WeldRead(Welder* w, bool* readError)
{
    WeldState* s = w->state;
    WeldRun run;
    RunTeam(s->threads, [&](Team& team, int32_t member) { WeldAsMember(s, &run, team, member); });
    *readError = run.readError;
    ReleaseReading(s);
    bool failed = run.noMemory;
    for (int32_t p = 0; p < s->nPart; ++p)
        failed = failed || s->part[p].failed;
    if (failed)
        return WeldNoMemory(w);
    return kWeldOk;
}

void WeldRelease(Welder* w)
{
    WeldState* s = w->state;
    if (s == nullptr)
        return;
    for (int32_t p = 0; p < s->nPart; ++p) {
        if (s->part[p].ownsTable)
            free(s->part[p].table);
        free(s->part[p].distinct);
    }
    free(s->memory);
    ReleaseReading(s);
    delete s;
    w->state = nullptr;
}
