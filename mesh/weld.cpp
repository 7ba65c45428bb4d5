#include "mesh/weld.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/report_error.h"
#include "packed/bitstream.h"

constexpr uint32_t kEmpty = 0xFFFFFFFFu;
constexpr int32_t kRecordSize = 50;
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
static uint32_t Unsigned0(uint32_t bits)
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
    uint64_t h = Unsigned0(c[0]) * 0x9E3779B97F4A7C15ull;
    h ^= Unsigned0(c[1]) * 0xC2B2AE3D27D4EB4Full;
    h ^= Unsigned0(c[2]) * 0x165667B19E3779F9ull;
    return h ^ (h >> 29);
}

static uint32_t SlotIndex(uint64_t hash, uint32_t bits)
{
    return uint32_t(hash >> (64 - bits));
}

static int32_t NoMemory(Welder* w)
{
    WeldRelease(w);
    ReportError(40, nullptr);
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
    return 0;
}

static void LoadCorner(const uint8_t* p, uint32_t c[3])
{
    c[0] = LoadLe32(p);
    c[1] = LoadLe32(p + 4);
    c[2] = LoadLe32(p + 8);
}

// Whether the 12 corner bytes at c equal one of the three corners of the
// record whose corners start at before.
static bool Same12(const uint8_t* a, const uint8_t* b)
{
    uint64_t a8, b8;
    uint32_t a4, b4;
    memcpy(&a8, a, 8);
    memcpy(&b8, b, 8);
    memcpy(&a4, a + 8, 4);
    memcpy(&b4, b + 8, 4);
    return a8 == b8 && a4 == b4;
}

static bool SharedWithFacetBefore(const uint8_t* c, const uint8_t* before)
{
    return Same12(c, before) || Same12(c, before + 12) || Same12(c, before + 24);
}

int32_t WeldAdd(Welder* w, const uint8_t* records, int32_t n)
{
    StlModel* model = w->model;
    if (int64_t(model->nFacet) + n > w->capacity) {
        const int64_t grown = std::max<int64_t>(int64_t(model->nFacet) + n, int64_t(w->capacity) * 2);
        if (grown > INT32_MAX - 1)
            return NoMemory(w);
        Facet* f = static_cast<Facet*>(ResizeTable(model->f, (size_t(grown) + 1) * sizeof(Facet)));
        if (f == nullptr)
            return NoMemory(w);
        model->f = f;
        w->capacity = int32_t(grown);
    }
    // The table slots are fetched a few facets ahead to hide the memory
    // latency; neighbouring facets in a file mostly share corners, so the
    // corners of the facet before are tried first, and only the other corners
    // are fetched.
    constexpr int32_t kAhead = 16;
    for (int32_t r = 0; r < n; ++r) {
        if (r + kAhead < n && r + kAhead > 0) {
            const uint8_t* ahead = records + int64_t(r + kAhead) * kRecordSize + 12;
            for (int k = 0; k < 3; ++k, ahead += 12) {
                if (SharedWithFacetBefore(ahead, ahead - 12 * k - kRecordSize))
                    continue;
                uint32_t c[3];
                LoadCorner(ahead, c);
                __builtin_prefetch(&w->table[SlotIndex(HashCorner(c), w->tableBits)]);
            }
        }
        const uint8_t* record = records + int64_t(r) * kRecordSize;
        Facet& facet = model->f[model->nFacet + r];
        for (int k = 0; k < 3; ++k) {
            const uint32_t bits = LoadLe32(record + 4 * k);
            memcpy(&facet.normal[k], &bits, 4);
        }
        uint32_t corner[3][3];
        uint32_t id[3];
        for (int k = 0; k < 3; ++k) {
            uint32_t* c = corner[k];
            LoadCorner(record + 12 + 12 * k, c);
            id[k] = kEmpty;
            if (w->hasLast && !HasNan(c))
                for (int j = 0; j < 3; ++j)
                    if (c[0] == w->lastCorner[j][0] && c[1] == w->lastCorner[j][1] && c[2] == w->lastCorner[j][2])
                        id[k] = w->lastId[j];
            if (id[k] == kEmpty)
                id[k] = FindCorner(w, c);
            if (id[k] == kEmpty)
                return NoMemory(w);
            // The id for now; WeldFinish turns it into the vertex index.
            facet.iVertex[k] = int32_t(id[k]);
        }
        memcpy(w->lastCorner, corner, sizeof corner);
        memcpy(w->lastId, id, sizeof id);
        w->hasLast = true;
    }
    model->nFacet += n;
    return 0;
}

// Sort key of one coordinate: unsigned order equals float order, -0.0 as
// +0.0, a NaN after everything.
static uint32_t OrderKey(uint32_t bits)
{
    if (IsNan(bits))
        return 0xFFFFFFFFu;
    bits = Unsigned0(bits);
    return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}

struct SortEntry {
    uint32_t key[3];  // x, y, z
    uint32_t id;
};

// Least significant digit first, each pass stable; a pass in which every
// entry has the same digit is skipped.
static void RadixSort(SortEntry* a, SortEntry* scratch, size_t n)
{
    constexpr int kBits = 12;
    constexpr int kDigits = (96 + kBits - 1) / kBits;
    constexpr size_t kBuckets = size_t(1) << kBits;
    if (n < 2)
        return;
    // Digit d holds bits kBits*d ... of the 96-bit key z | y << 32 | x << 64.
    auto digit = [](const SortEntry& e, int d) {
        const int bit = kBits * d;
        const int word = 2 - bit / 32;
        const int shift = bit % 32;
        uint64_t v = e.key[word] >> shift;
        if (shift + kBits > 32 && word > 0)
            v |= uint64_t(e.key[word - 1]) << (32 - shift);
        return uint32_t(v & (kBuckets - 1));
    };
    uint32_t counts[kDigits][kBuckets] = {};
    for (size_t i = 0; i < n; ++i)
        for (int d = 0; d < kDigits; ++d)
            ++counts[d][digit(a[i], d)];
    SortEntry* from = a;
    SortEntry* to = scratch;
    for (int d = 0; d < kDigits; ++d) {
        uint32_t* count = counts[d];
        if (count[digit(from[0], d)] == n)
            continue;
        uint32_t sum = 0;
        for (size_t b = 0; b < kBuckets; ++b) {
            const uint32_t c = count[b];
            count[b] = sum;
            sum += c;
        }
        for (size_t i = 0; i < n; ++i)
            to[count[digit(from[i], d)]++] = from[i];
        std::swap(from, to);
    }
    if (from != a)
        memcpy(a, from, n * sizeof(SortEntry));
}

int32_t WeldFinish(Welder* w)
{
    StlModel* model = w->model;
    if (w->nDistinct > kMaxVertices) {
        char text[96];
        snprintf(text, sizeof text, "Too many vertices: %" PRId64 " distinct corners, at most %i", w->nDistinct,
                 int(kMaxVertices));
        WeldRelease(w);
        ReportError(0x8000, text);
        return kWeldTooManyVertices;
    }
    const size_t n = size_t(w->nDistinct);
    // The table, no longer needed, serves as the sort's scratch space when it
    // is large enough (it is, unless many corners hold a NaN): fresh memory
    // is costly to obtain.
    SortEntry* scratch = nullptr;
    if ((size_t(1) << w->tableBits) * sizeof(WeldSlot) >= (n + 1) * sizeof(SortEntry)) {
        scratch = reinterpret_cast<SortEntry*>(w->table);
    } else {
        free(w->table);
        scratch = static_cast<SortEntry*>(AllocateTable((n + 1) * sizeof(SortEntry)));
    }
    w->table = nullptr;
    SortEntry* entries = static_cast<SortEntry*>(AllocateTable((n + 1) * sizeof(SortEntry)));
    if (entries == nullptr || scratch == nullptr) {
        free(entries);
        free(scratch);
        return NoMemory(w);
    }
    for (size_t id = 0; id < n; ++id) {
        const uint32_t* c = w->distinct[id];
        entries[id] = {{OrderKey(c[0]), OrderKey(c[1]), OrderKey(c[2])}, uint32_t(id)};
    }
    RadixSort(entries, scratch, n);
    model->v = static_cast<Vertex*>(AllocateTable((n + 1) * sizeof(Vertex)));
    if (model->v == nullptr) {
        free(entries);
        free(scratch);
        return NoMemory(w);
    }
    // rank[id] is the vertex index of distinct corner id; it reuses scratch.
    uint32_t* rank = reinterpret_cast<uint32_t*>(scratch);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t* c = w->distinct[entries[i].id];
        memcpy(&model->v[i].x, &c[0], 4);
        memcpy(&model->v[i].y, &c[1], 4);
        memcpy(&model->v[i].z, &c[2], 4);
        rank[entries[i].id] = uint32_t(i);
    }
    free(entries);
    free(w->distinct);
    w->distinct = nullptr;
    for (int32_t i = 0; i < model->nFacet; ++i)
        for (int32_t& index : model->f[i].iVertex)
            index = int32_t(rank[index]);
    free(scratch);
    model->nVertex = int32_t(n);

    const int64_t nFacet = model->nFacet;
    const int64_t nVertex = model->nVertex;
    printf("\nFacets %" PRId64 ", STL memory %" PRId64, nFacet, 50 * nFacet);
    printf("\nVertices %" PRId64 ", Indexes %" PRId64 "; memory %" PRId64 "+%" PRId64 " = %" PRId64, nVertex, nFacet,
           12 * nVertex, 24 * nFacet, 12 * nVertex + 24 * nFacet);
    return 0;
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
