#include "mesh/weld.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/byte_order.h"
#include "common/report_error.h"
#include "common/stl_format.h"
#include "mesh/corner_sort.h"

constexpr uint32_t kEmpty = 0xFFFFFFFFu;
constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kMaxTableBits = 30;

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

static uint32_t SlotIndex(uint64_t hash, uint32_t bits)
{
    return uint32_t(hash >> (64 - bits));
}

static int32_t NoMemory(Welder* w)
{
    WeldRelease(w);
    ReportError(kMsgNoMemory, nullptr);
    return kWeldNoMemory;
}

// A slot holds a distinct corner's coordinates as well as its id, so that a
// lookup touches one place in memory; id kEmpty marks a free slot.
static void Insert(WeldSlot* table, uint32_t bits, const WeldSlot& slot)
{
    const uint32_t mask = (1u << bits) - 1;
    uint32_t at = SlotIndex(HashCorner(slot.corner), bits);
    while (table[at].id != kEmpty)
        at = (at + 1) & mask;
    table[at] = slot;
}

static WeldSlot* NewTable(uint32_t bits)
{
    const size_t n = size_t(1) << bits;
    WeldSlot* table = static_cast<WeldSlot*>(AllocateTable(n * sizeof(WeldSlot)));
    if (table != nullptr)
        memset(static_cast<void*>(table), 0xFF, n * sizeof(WeldSlot));
    return table;
}

// Keeps the table at most half full, so that probe runs stay short. Beyond
// 2^30 slots (far past the vertices a model may have) it counts as memory
// running out.
static bool GrowTable(Welder* w)
{
    const uint32_t bits = w->tableBits + 1;
    if (bits > kMaxTableBits)
        return false;
    WeldSlot* table = NewTable(bits);
    if (table == nullptr)
        return false;
    const size_t old = size_t(1) << w->tableBits;
    for (size_t i = 0; i < old; ++i)
        if (w->table[i].id != kEmpty)
            Insert(table, bits, w->table[i]);
    free(w->table);
    w->table = table;
    w->tableBits = bits;
    return true;
}

static bool AddDistinct(Welder* w, const uint32_t c[3])
{
    if (w->nDistinct >= int64_t(kEmpty))
        return false;  // ids are 32 bits
    if (w->nDistinct == w->distinctRoom) {
        const int64_t room = w->distinctRoom + w->distinctRoom / 2 + 1024;
        void* grown = ResizeTable(w->distinct, size_t(room) * sizeof(w->distinct[0]));
        if (grown == nullptr)
            return false;
        w->distinct = static_cast<uint32_t(*)[3]>(grown);
        w->distinctRoom = room;
    }
    memcpy(w->distinct[w->nDistinct++], c, sizeof(w->distinct[0]));
    return true;
}

// The id of the distinct corner equal to c, after adding it when it is new;
// kEmpty when memory runs out. A corner with a NaN equals nothing: it always
// becomes a distinct corner of its own and never enters the table.
static uint32_t FindCorner(Welder* w, const uint32_t c[3])
{
    const uint32_t id = uint32_t(w->nDistinct);
    if (HasNan(c))
        return AddDistinct(w, c) ? id : kEmpty;
    const uint32_t mask = (1u << w->tableBits) - 1;
    uint32_t at = SlotIndex(HashCorner(c), w->tableBits);
    for (; w->table[at].id != kEmpty; at = (at + 1) & mask)
        if (SameCorner(w->table[at].corner, c))
            return w->table[at].id;
    if (!AddDistinct(w, c))
        return kEmpty;
    w->table[at] = {{c[0], c[1], c[2]}, id};
    ++w->nTable;
    if (w->nTable * 2 > (int64_t(1) << w->tableBits) && !GrowTable(w))
        return kEmpty;
    return id;
}

int32_t WeldStart(Welder* w, StlModel* model, int32_t expected)
{
    *w = Welder();
    w->model = model;
    w->capacity = expected > 0 ? expected : 0;
    model->nFacet = 0;
    model->nVertex = 0;
    model->f = static_cast<Facet*>(AllocateTable((size_t(w->capacity) + 1) * sizeof(Facet)));
    // A closed mesh has about half as many vertices as facets: a table of
    // one slot a facet stays at most half full for it.
    uint32_t bits = 4;
    while (bits < kMaxTableBits && (int64_t(1) << bits) < expected)
        ++bits;
    w->tableBits = bits;
    w->table = NewTable(bits);
    if (model->f == nullptr || w->table == nullptr)
        return NoMemory(w);
    return kWeldOk;
}

static void LoadCorner(const uint8_t* p, uint32_t c[3])
{
    c[0] = LoadLe32(p);
    c[1] = LoadLe32(p + 4);
    c[2] = LoadLe32(p + 8);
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

// Whether corner c equals one of the three corners of the record whose
// corners start at before.
static bool SharedWithFacetBefore(const uint8_t* c, const uint8_t* before)
{
    return SameCornerBytes(c, before) || SameCornerBytes(c, before + 12) || SameCornerBytes(c, before + 24);
}

// Makes room in the model for n more facets.
static bool GrowFacets(Welder* w, int32_t n)
{
    StlModel* model = w->model;
    if (int64_t(model->nFacet) + n <= w->capacity)
        return true;
    const int64_t grown = std::max<int64_t>(int64_t(model->nFacet) + n, int64_t(w->capacity) * 2);
    if (grown > INT32_MAX - 1)
        return false;
    Facet* f = static_cast<Facet*>(ResizeTable(model->f, (size_t(grown) + 1) * sizeof(Facet)));
    if (f == nullptr)
        return false;
    model->f = f;
    w->capacity = int32_t(grown);
    return true;
}

// Asks for the table slots of the corners of a record that the facet before
// it does not share: neighbouring facets in a file mostly share corners.
static void PrefetchSlots(const Welder& w, const uint8_t* record)
{
    const uint8_t* corner = record + kStlCornerOffset;
    for (int k = 0; k < 3; ++k, corner += 12) {
        if (SharedWithFacetBefore(corner, corner - 12 * k - kStlRecordSize))
            continue;
        uint32_t c[3];
        LoadCorner(corner, c);
        __builtin_prefetch(&w.table[SlotIndex(HashCorner(c), w.tableBits)]);
    }
}

// The normal copied bit for bit; each corner's distinct-corner id, the
// corners of the facet before tried first. False when memory runs out.
static bool AddFacet(Welder* w, const uint8_t* record, Facet* facet)
{
    for (int k = 0; k < 3; ++k) {
        const uint32_t bits = LoadLe32(record + kStlNormalOffset + 4 * k);
        memcpy(&facet->normal[k], &bits, 4);
    }
    uint32_t corner[3][3];
    uint32_t id[3];
    for (int k = 0; k < 3; ++k) {
        uint32_t* c = corner[k];
        LoadCorner(record + kStlCornerOffset + 12 * k, c);
        id[k] = kEmpty;
        if (w->hasLast && !HasNan(c))
            for (int j = 0; j < 3; ++j)
                if (c[0] == w->lastCorner[j][0] && c[1] == w->lastCorner[j][1] && c[2] == w->lastCorner[j][2])
                    id[k] = w->lastId[j];
        if (id[k] == kEmpty)
            id[k] = FindCorner(w, c);
        if (id[k] == kEmpty)
            return false;
        // The id for now; WeldFinish turns it into the vertex index.
        facet->iVertex[k] = int32_t(id[k]);
    }
    memcpy(w->lastCorner, corner, sizeof corner);
    memcpy(w->lastId, id, sizeof id);
    w->hasLast = true;
    return true;
}

int32_t WeldAdd(Welder* w, const uint8_t* records, int32_t n)
{
    if (!GrowFacets(w, n))
        return NoMemory(w);
    // The table slots are fetched a few facets ahead to hide the memory
    // latency.
    constexpr int32_t kAhead = 16;
    StlModel* model = w->model;
    for (int32_t r = 0; r < n; ++r) {
        if (r + kAhead < n)
            PrefetchSlots(*w, records + int64_t(r + kAhead) * kStlRecordSize);
        if (!AddFacet(w, records + int64_t(r) * kStlRecordSize, &model->f[model->nFacet + r]))
            return NoMemory(w);
    }
    model->nFacet += n;
    return kWeldOk;
}

static int32_t RefuseTooManyVertices(Welder* w)
{
    char text[96];
    snprintf(text, sizeof text, "Too many vertices: %" PRId64 " distinct corners, at most %i", w->nDistinct,
             int(kMaxVertices));
    WeldRelease(w);
    ReportError(kFileFault, text);
    return kWeldTooManyVertices;
}

// Sorts the distinct corners into the model's vertex table. Returns rank,
// where rank[id] is the vertex index of distinct corner id, or null when
// memory runs out. The hash table, no longer needed, serves as the sort's
// scratch space and then as rank when it is large enough (it is, unless many
// corners hold a NaN): fresh memory is costly to obtain.
static uint32_t* SortDistinct(Welder* w)
{
    const size_t n = size_t(w->nDistinct);
    SortEntry* scratch = nullptr;
    if ((size_t(1) << w->tableBits) * sizeof(WeldSlot) >= (n + 1) * sizeof(SortEntry)) {
        scratch = reinterpret_cast<SortEntry*>(w->table);
    } else {
        free(w->table);
        scratch = static_cast<SortEntry*>(AllocateTable((n + 1) * sizeof(SortEntry)));
    }
    w->table = nullptr;
    SortEntry* entries = static_cast<SortEntry*>(AllocateTable((n + 1) * sizeof(SortEntry)));
    Vertex* v = entries != nullptr && scratch != nullptr
                    ? static_cast<Vertex*>(AllocateTable((n + 1) * sizeof(Vertex)))
                    : nullptr;
    if (v == nullptr) {
        free(entries);
        free(scratch);
        return nullptr;
    }
    for (size_t id = 0; id < n; ++id) {
        const uint32_t* c = w->distinct[id];
        entries[id] = {{OrderKey(c[0]), OrderKey(c[1]), OrderKey(c[2])}, uint32_t(id)};
    }
    RadixSort(entries, scratch, n);
    uint32_t* rank = reinterpret_cast<uint32_t*>(scratch);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t* c = w->distinct[entries[i].id];
        memcpy(&v[i].x, &c[0], 4);
        memcpy(&v[i].y, &c[1], 4);
        memcpy(&v[i].z, &c[2], 4);
        rank[entries[i].id] = uint32_t(i);
    }
    free(entries);
    w->model->v = v;
    w->model->nVertex = int32_t(n);
    return rank;
}

static void PrintWeldStatistics(const StlModel& model)
{
    const int64_t nFacet = model.nFacet;
    const int64_t nVertex = model.nVertex;
    printf("\nFacets %" PRId64 ", STL memory %" PRId64, nFacet, 50 * nFacet);
    printf("\nVertices %" PRId64 ", Indexes %" PRId64 "; memory %" PRId64 "+%" PRId64 " = %" PRId64, nVertex, nFacet,
           12 * nVertex, 24 * nFacet, 12 * nVertex + 24 * nFacet);
}

int32_t WeldFinish(Welder* w)
{
    if (w->nDistinct > kMaxVertices)
        return RefuseTooManyVertices(w);
    uint32_t* rank = SortDistinct(w);
    if (rank == nullptr)
        return NoMemory(w);
    free(w->distinct);
    w->distinct = nullptr;
    // Every corner now points at its vertex.
    StlModel* model = w->model;
    for (int32_t i = 0; i < model->nFacet; ++i)
        for (int32_t& index : model->f[i].iVertex)
            index = int32_t(rank[index]);
    free(rank);
    PrintWeldStatistics(*model);
    return kWeldOk;
}

void WeldRelease(Welder* w)
{
    free(w->table);
    w->table = nullptr;
    free(w->distinct);
    w->distinct = nullptr;
}

int32_t WeldVertices(StlModel* model, const uint8_t* records)
{
    Welder w;
    const int32_t n = model->nFacet;
    int32_t result = WeldStart(&w, model, n);
    if (result == 0)
        result = WeldAdd(&w, records, n);
    if (result == 0)
        result = WeldFinish(&w);
    WeldRelease(&w);
    return result;
}
