#include "mesh/weld.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/byte_order.h"
#include "common/parallel.h"
#include "common/report_error.h"
#include "common/stl_format.h"
#include "mesh/weld_state.h"

// Records read and welded at a time by one thread.
constexpr int64_t kChunkRecords = 1 << 12;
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

int32_t WeldTooManyVertices(Welder* w, int64_t nDistinct)
{
    char text[96];
    if (nDistinct > 0)
        snprintf(text, sizeof text, ": %" PRId64 " distinct corners, at most %i", nDistinct, int(kMaxVertices));
    else
        snprintf(text, sizeof text, ": more than %i distinct corners", int(kMaxVertices));
    WeldRelease(w);
    ReportMessage(Message::kTooManyVertices, text);
    return kWeldTooManyVertices;
}

// Makes the table's slots for room ids; they are zeroed by the welding's
// threads (ZeroSlots) before the first lookup.
static bool AllocateSlots(WeldState* s, uint32_t room)
{
    const uint64_t nSlots = SlotsFor(room);
    s->slotBytes = size_t(nSlots) * sizeof(uint64_t);
    s->table.slots = static_cast<uint64_t*>(AllocateTable(s->slotBytes));
    s->table.nSlots = uint32_t(nSlots);
    return s->table.slots != nullptr;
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
    s->capacity = std::max<int64_t>(0, std::min(expected, int64_t(INT32_MAX) - 1));
    model->f = static_cast<Facet*>(AllocateTable((size_t(s->capacity) + 1) * sizeof(Facet)));
    // A closed mesh has about half as many vertices as facets; the table
    // starts with room for a little more.
    const int64_t room = std::min<int64_t>(std::max<int64_t>(expected, 0) * 17 / 32 + 2 * kIdBatch * s->threads,
                                           kMaxVertices + 4 * kIdBatch * s->threads);
    s->table.room = uint32_t(room);
    s->table.corners = static_cast<DistinctCorner*>(AllocateTable(size_t(room) * sizeof(DistinctCorner)));
    if (model->f == nullptr || s->table.corners == nullptr || !AllocateSlots(s, uint32_t(room)))
        return WeldNoMemory(w);
    return kWeldOk;
}

// Why the threads stop welding: the table or the facet table must grow
// first, or the welding is over (a read error, memory, too many vertices).
constexpr uint32_t kGrowTable = 1;
constexpr uint32_t kGrowFacets = 2;
constexpr uint32_t kStop = 4;

// What the team shares while it welds.
struct WeldRun {
    std::atomic<int64_t> nextChunk{0};
    std::atomic<uint32_t> pause{0};
    std::atomic<int64_t> facetsWanted{0};
    std::atomic<int64_t> welded{0};  // records, as of the last pause
    std::atomic<bool> readError{false};
    std::atomic<bool> noMemory{false};
    // Set by member 0 while the others wait: the ids whose corners go into
    // grown slots.
    bool placeCorners = false;
    uint32_t nIds = 0;
    // A source that cannot seek, under the state's lock: records read, and
    // whether it ended.
    int64_t nRead = 0;
    bool ended = false;
};

static void Stop(WeldRun* run)
{
    run->pause.fetch_or(kStop);
}

static void StopForMemory(WeldRun* run)
{
    run->noMemory = true;
    Stop(run);
}

struct Chunk {
    uint32_t index = 0;
    int64_t first = 0;  // its first record
    int64_t n = 0;      // its records
    int64_t done = 0;   // those welded
    int64_t counted = 0;  // those of them in the run's count
};

// The chunk's welded records into the run's count.
static void CountWelded(WeldRun* run, Chunk* c)
{
    run->welded.fetch_add(c->done - c->counted, std::memory_order_relaxed);
    c->counted = c->done;
}

// The next chunk of records, read into records; false when there is none.
// A source that cannot seek is read in order, one chunk at a time, and may
// end early; a file that can is read by every thread at once.
static bool ClaimChunk(WeldState* s, WeldRun* run, uint8_t* records, Chunk* c)
{
    int64_t index;
    if (s->source.seekable) {
        index = run->nextChunk.fetch_add(1, std::memory_order_relaxed);
        c->first = index * kChunkRecords;
        if (c->first >= s->count)
            return false;
        c->n = std::min(kChunkRecords, s->count - c->first);
        if (s->source.read(s->source.context, c->first, c->n, records) != c->n) {
            run->readError = true;
            Stop(run);
            return false;
        }
    } else {
        std::lock_guard<std::mutex> hold(s->reading);
        index = run->nextChunk.fetch_add(1, std::memory_order_relaxed);
        c->first = index * kChunkRecords;
        if (run->ended || c->first >= s->count) {
            run->ended = true;
            return false;
        }
        const int64_t want = std::min(kChunkRecords, s->count - c->first);
        const int64_t got = s->source.read(s->source.context, c->first, want, records);
        if (got < 0) {
            run->readError = true;
            run->ended = true;
            Stop(run);
            return false;
        }
        run->ended = got < want;
        run->nRead = c->first + got;
        c->n = got;
        if (got == 0)
            return false;
    }
    c->index = uint32_t(index);
    c->done = 0;
    c->counted = 0;
    return true;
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

// Whether corner k of a record is new: not one of the record before it.
// Neighbouring facets mostly share corners.
[[gnu::always_inline]] static inline bool NewCorner(const uint8_t* corner, int k)
{
    return !SameCornerBytes(corner, corner - 12 * k - kStlRecordSize) &&
           !SameCornerBytes(corner, corner - 12 * k - kStlRecordSize + 12) &&
           !SameCornerBytes(corner, corner - 12 * k - kStlRecordSize + 24);
}

// The fetches ahead of the lookups of a record's new corners: of their
// slots (kSlots) or of the distinct corners the slots name. (Always inlined,
// for the reason given at PrefetchSlot; the fetch is chosen by the template,
// since gcc dropped the slots' fetch when it was given as a lambda.)
template <bool kSlots>
[[gnu::always_inline]] static inline void PrefetchRecord(const CornerTable& t, const uint8_t* record)
{
    for (int k = 0; k < 3; ++k) {
        const uint8_t* corner = record + kStlCornerOffset + 12 * k;
        if (!NewCorner(corner, k))
            continue;
        uint32_t c[3];
        LoadCorner(corner, c);
        if constexpr (kSlots)
            PrefetchSlot(t, c);
        else
            PrefetchCorner(t, c);
    }
}

// Welds the chunk's records from where it stopped into the facet table:
// normals, and each corner either equal to a corner of the record before
// (most are, in a mesh of neighbouring facets) or looked up. False when the
// welding pauses first: the table or the facet table must grow, or the
// welding stops.
static bool WeldChunk(WeldState* s, WeldRun* run, const uint8_t* records, Chunk* c, IdBatch* batch)
{
    if (c->first + c->n > s->capacity) {
        int64_t wanted = run->facetsWanted.load();
        while (wanted < c->first + c->n && !run->facetsWanted.compare_exchange_weak(wanted, c->first + c->n))
            ;
        run->pause.fetch_or(kGrowFacets);
        return false;
    }
    CornerTable* t = &s->table;
    Facet* f = s->model->f + c->first;
    for (int64_t r = c->done; r < c->n; ++r) {
        if (run->pause.load(std::memory_order_relaxed) != 0) {
            c->done = r;
            return false;
        }
        if (!FillBatch(t, batch)) {
            run->pause.fetch_or(kGrowTable);
            c->done = r;
            return false;
        }
        const uint8_t* record = records + r * kStlRecordSize;
        if (r + kSlotAhead < c->n) {
            PrefetchRecord<true>(*t, record + kSlotAhead * kStlRecordSize);
            PrefetchRecord<false>(*t, record + kCornerAhead * kStlRecordSize);
        }
        Facet& facet = f[r];
        for (int k = 0; k < 3; ++k)
            facet.normal[k] = BitsFloat(LoadLe32(record + kStlNormalOffset + 4 * k));
        for (int k = 0; k < 3; ++k) {
            const uint8_t* corner = record + kStlCornerOffset + 12 * k;
            uint32_t bits[3];
            LoadCorner(corner, bits);
            int32_t same = -1;
            if (r > 0 && !HasNan(bits))
                for (int j = 0; j < 3; ++j)
                    if (SameCornerBytes(corner, corner - 12 * k - kStlRecordSize + 12 * j))
                        same = j;
            facet.iVertex[k] = same >= 0 ? f[r - 1].iVertex[same] : int32_t(FindCorner(t, batch, bits, c->index));
        }
    }
    c->done = c->n;
    return true;
}

// Member 0, while the others wait: the tables grow as the threads asked.
static void Grow(WeldState* s, WeldRun* run)
{
    const uint32_t pause = run->pause.load();
    run->placeCorners = false;
    if ((pause & kGrowFacets) != 0) {
        const int64_t grown = std::max(run->facetsWanted.load(), s->capacity * 2);
        Facet* f = grown > INT32_MAX - 1
                       ? nullptr
                       : static_cast<Facet*>(ResizeTable(s->model->f, (size_t(grown) + 1) * sizeof(Facet)));
        if (f == nullptr) {
            StopForMemory(run);
            return;
        }
        s->model->f = f;
        s->capacity = grown;
    }
    if ((pause & kGrowTable) != 0) {
        CornerTable* t = &s->table;
        const uint32_t nIds = std::min(t->nextId.load(), t->room);
        const int64_t used = int64_t(nIds) - int64_t(t->unused.load()) - int64_t(t->parked.load());
        t->parked = 0;
        if (used > kMaxVertices) {
            s->tooMany = true;
            Stop(run);
            return;
        }
        // Room for every vertex a model may have, and a few batches a
        // thread more: the ids given up and held are no vertices.
        const uint64_t most = uint64_t(nIds) + uint64_t(kMaxVertices - used) + 4 * uint64_t(kIdBatch) * uint64_t(s->threads) + 1;
        // Grown by half, or (for a file, whose records are all there) to
        // what the records welded so far foretell for all of them: one
        // growth where the corners keep coming (a soup of facets).
        uint64_t wanted = uint64_t(t->room) * 3 / 2 + 4 * kIdBatch;
        const int64_t welded = run->welded.load();
        if (s->source.seekable && welded > 0)
            wanted = std::max<uint64_t>(
                wanted, uint64_t(double(nIds - t->unused.load()) * double(s->count) / double(welded) * 1.05) +
                            4 * uint64_t(kIdBatch) * uint64_t(s->threads));
        const uint64_t room = std::min<uint64_t>(wanted, most);
        if (room <= t->room) {  // (no room is free only when ids ran out)
            s->tooMany = true;
            Stop(run);
            return;
        }
        auto* corners = static_cast<DistinctCorner*>(ResizeTable(t->corners, size_t(room) * sizeof(DistinctCorner)));
        if (corners == nullptr) {
            StopForMemory(run);
            return;
        }
        t->corners = corners;
        t->room = uint32_t(room);
        t->nextId = nIds;
        free(t->slots);
        t->slots = nullptr;
        if (!AllocateSlots(s, t->room)) {
            StopForMemory(run);
            return;
        }
        run->placeCorners = true;
        run->nIds = nIds;
    }
    run->pause = 0;
}

// Member's share of a range of n items.
static int64_t ShareStart(int64_t n, int32_t member, const Team& team)
{
    return n * member / team.size;
}

static void ZeroSlots(WeldState* s, Team& team, int32_t member)
{
    const int64_t from = ShareStart(int64_t(s->slotBytes), member, team);
    const int64_t to = ShareStart(int64_t(s->slotBytes), member + 1, team);
    memset(reinterpret_cast<uint8_t*>(s->table.slots) + from, 0, size_t(to - from));
}

// Each member welds chunk after chunk. When a member finds no room for a
// new corner (or no room for its facets), every member stops at its next
// record; once all have arrived, member 0 grows the tables, all place the
// corners anew, and each goes on where it stopped. When all have arrived
// with nothing to grow, the records are welded.
static void WeldAsMember(WeldState* s, WeldRun* run, Team& team, int32_t member)
{
    auto* records = static_cast<uint8_t*>(malloc(size_t(kChunkRecords) * kStlRecordSize));
    if (records == nullptr)
        StopForMemory(run);
    ZeroSlots(s, team, member);
    team.Sync();
    IdBatch batch;
    Chunk chunk;
    bool held = false;
    for (;;) {
        while (run->pause.load(std::memory_order_relaxed) == 0) {
            if (!held && !ClaimChunk(s, run, records, &chunk))
                break;
            held = !WeldChunk(s, run, records, &chunk, &batch);
            CountWelded(run, &chunk);
        }
        // While the table grows every id is a corner or marked as none:
        // the ids left in the batch are parked, to be used after it.
        ParkBatch(&s->table, batch);
        team.Sync();
        const uint32_t pause = run->pause.load();
        if (pause == 0 || (pause & kStop) != 0)
            break;
        team.Sync();
        if (member == 0)
            Grow(s, run);
        team.Sync();
        if (run->placeCorners) {
            ZeroSlots(s, team, member);
            team.Sync();
            PlaceCorners(&s->table, uint32_t(ShareStart(run->nIds, member, team)),
                         uint32_t(ShareStart(run->nIds, member + 1, team)));
        }
        team.Sync();
    }
    GiveUpBatch(&s->table, &batch);
    free(records);
}

int32_t WeldRead(Welder* w, bool* readError)
{
    WeldState* s = w->state;
    WeldRun run;
    RunTeam(s->threads, [&](Team& team, int32_t member) { WeldAsMember(s, &run, team, member); });
    *readError = run.readError;
    s->model->nFacet = int32_t(s->source.seekable ? s->count : run.nRead);
    if (s->tooMany)
        return WeldTooManyVertices(w, 0);
    if (run.noMemory)
        return WeldNoMemory(w);
    return kWeldOk;
}

void WeldRelease(Welder* w)
{
    WeldState* s = w->state;
    if (s == nullptr)
        return;
    free(s->table.slots);
    free(s->table.corners);
    delete s;
    w->state = nullptr;
}
