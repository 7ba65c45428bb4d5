#include "mesh/weld.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/report_error.h"
#include "packed/bitstream.h"

// One distinct corner: its coordinates as first seen, and its id (the order
// of first appearance). id kEmpty marks a free slot.
struct CornerSlot {
    uint32_t x, y, z;
    uint32_t id;
};

constexpr uint32_t kEmpty = 0xFFFFFFFFu;
constexpr int32_t kRecordSize = 50;
constexpr uint32_t kSignBit = 0x80000000u;

static bool IsNan(uint32_t bits)
{
    return (bits & ~kSignBit) > 0x7F800000u;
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

static uint64_t HashCorner(uint32_t x, uint32_t y, uint32_t z)
{
    uint64_t h = Unsigned0(x) * 0x9E3779B97F4A7C15ull;
    h ^= Unsigned0(y) * 0xC2B2AE3D27D4EB4Full;
    h ^= Unsigned0(z) * 0x165667B19E3779F9ull;
    return h ^ (h >> 31);
}

static uint32_t SlotOf(uint64_t hash, uint32_t bits)
{
    return uint32_t(hash >> (64 - bits));
}

static int32_t NoMemory(Welder* w)
{
    WeldRelease(w);
    ReportError(40, nullptr);
    return kWeldNoMemory;
}

static CornerSlot* NewSlots(uint32_t bits)
{
    const size_t n = size_t(1) << bits;
    CornerSlot* slots = static_cast<CornerSlot*>(malloc(n * sizeof(CornerSlot)));
    if (slots != nullptr)
        for (size_t i = 0; i < n; ++i)
            slots[i].id = kEmpty;
    return slots;
}

// Keeps the table at most half full, so that probe runs stay short.
static bool GrowSlots(Welder* w)
{
    const uint32_t bits = w->slotBits + 1;
    CornerSlot* slots = NewSlots(bits);
    if (slots == nullptr)
        return false;
    const uint32_t mask = (1u << bits) - 1;
    const size_t old = size_t(1) << w->slotBits;
    for (size_t i = 0; i < old; ++i) {
        const CornerSlot& s = w->slots[i];
        if (s.id == kEmpty)
            continue;
        uint32_t at = SlotOf(HashCorner(s.x, s.y, s.z), bits);
        while (slots[at].id != kEmpty)
            at = (at + 1) & mask;
        slots[at] = s;
    }
    free(w->slots);
    w->slots = slots;
    w->slotBits = bits;
    return true;
}

int32_t WeldStart(Welder* w, StlModel* model, int32_t expected)
{
    *w = Welder();
    w->model = model;
    w->capacity = expected > 0 ? expected : 0;
    model->nFacet = 0;
    model->nVertex = 0;
    model->f = static_cast<Facet*>(malloc((size_t(w->capacity) + 1) * sizeof(Facet)));
    // A closed mesh has about half as many vertices as facets.
    uint32_t bits = 4;
    while (bits < 31 && (int64_t(1) << bits) < expected)
        ++bits;
    w->slotBits = bits;
    w->slots = NewSlots(bits);
    if (model->f == nullptr || w->slots == nullptr)
        return NoMemory(w);
    return 0;
}

static uint32_t FindCorner(Welder* w, const uint32_t c[3])
{
    if ((w->nDistinct + 1) * 2 > (int64_t(1) << w->slotBits) && !GrowSlots(w))
        return kEmpty;
    const uint32_t mask = (1u << w->slotBits) - 1;
    uint32_t at = SlotOf(HashCorner(c[0], c[1], c[2]), w->slotBits);
    // A corner with a NaN never equals anything: it takes a slot of its own.
    const bool nan = IsNan(c[0]) || IsNan(c[1]) || IsNan(c[2]);
    for (;; at = (at + 1) & mask) {
        CornerSlot& s = w->slots[at];
        if (s.id == kEmpty)
            break;
        if (!nan && SameCoordinate(s.x, c[0]) && SameCoordinate(s.y, c[1]) && SameCoordinate(s.z, c[2]))
            return s.id;
    }
    CornerSlot& s = w->slots[at];
    s.x = c[0];
    s.y = c[1];
    s.z = c[2];
    s.id = uint32_t(w->nDistinct++);
    return s.id;
}

int32_t WeldAdd(Welder* w, const uint8_t* records, int32_t n)
{
    StlModel* model = w->model;
    if (int64_t(model->nFacet) + n > w->capacity) {
        const int64_t grown = std::max<int64_t>(int64_t(model->nFacet) + n, int64_t(w->capacity) * 2);
        if (grown > INT32_MAX - 1)
            return NoMemory(w);
        Facet* f = static_cast<Facet*>(realloc(model->f, (size_t(grown) + 1) * sizeof(Facet)));
        if (f == nullptr)
            return NoMemory(w);
        model->f = f;
        w->capacity = int32_t(grown);
    }
    for (int32_t r = 0; r < n; ++r) {
        const uint8_t* record = records + int64_t(r) * kRecordSize;
        Facet& facet = model->f[model->nFacet + r];
        memcpy(facet.normal, record, 12);
        for (int k = 0; k < 3; ++k) {
            const uint8_t* p = record + 12 + 12 * k;
            const uint32_t c[3] = {LoadLe32(p), LoadLe32(p + 4), LoadLe32(p + 8)};
            const uint32_t id = FindCorner(w, c);
            if (id == kEmpty)
                return NoMemory(w);
            // The id for now; WeldFinish turns it into the vertex index.
            facet.iVertex[k] = int32_t(id);
        }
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

static Vertex VertexOf(const CornerSlot& s)
{
    Vertex v;
    memcpy(&v.x, &s.x, 4);
    memcpy(&v.y, &s.y, 4);
    memcpy(&v.z, &s.z, 4);
    return v;
}

struct SortEntry {
    uint32_t key[3];  // x, y, z
    uint32_t id;
};

// Least significant digit first, 16 bits a pass, each pass stable; a pass in
// which every entry has the same digit is skipped.
static void RadixSort(SortEntry* a, SortEntry* scratch, size_t n)
{
    constexpr int kDigits = 6;
    constexpr size_t kBuckets = 1 << 16;
    uint32_t* counts = static_cast<uint32_t*>(calloc(kDigits * kBuckets, sizeof(uint32_t)));
    if (counts == nullptr) {
        std::stable_sort(a, a + n, [](const SortEntry& l, const SortEntry& r) {
            return std::lexicographical_compare(l.key, l.key + 3, r.key, r.key + 3);
        });
        return;
    }
    auto digit = [](const SortEntry& e, int d) { return (e.key[2 - d / 2] >> (16 * (d % 2))) & 0xFFFFu; };
    for (size_t i = 0; i < n; ++i)
        for (int d = 0; d < kDigits; ++d)
            ++counts[d * kBuckets + digit(a[i], d)];
    SortEntry* from = a;
    SortEntry* to = scratch;
    for (int d = 0; d < kDigits; ++d) {
        uint32_t* count = counts + d * kBuckets;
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
    free(counts);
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
    SortEntry* entries = static_cast<SortEntry*>(malloc((n + 1) * sizeof(SortEntry)));
    Vertex* first = static_cast<Vertex*>(malloc((n + 1) * sizeof(Vertex)));
    if (entries == nullptr || first == nullptr) {
        free(entries);
        free(first);
        return NoMemory(w);
    }
    const size_t nSlot = size_t(1) << w->slotBits;
    for (size_t i = 0; i < nSlot; ++i) {
        const CornerSlot& s = w->slots[i];
        if (s.id == kEmpty)
            continue;
        entries[s.id] = {{OrderKey(s.x), OrderKey(s.y), OrderKey(s.z)}, s.id};
        first[s.id] = VertexOf(s);
    }
    free(w->slots);
    w->slots = nullptr;

    SortEntry* scratch = static_cast<SortEntry*>(malloc((n + 1) * sizeof(SortEntry)));
    model->v = static_cast<Vertex*>(malloc((n + 1) * sizeof(Vertex)));
    if (scratch == nullptr || model->v == nullptr) {
        free(entries);
        free(first);
        free(scratch);
        return NoMemory(w);
    }
    RadixSort(entries, scratch, n);
    // rank[id] is the vertex index of distinct corner id; it reuses scratch.
    uint32_t* rank = reinterpret_cast<uint32_t*>(scratch);
    for (size_t i = 0; i < n; ++i) {
        model->v[i] = first[entries[i].id];
        rank[entries[i].id] = uint32_t(i);
    }
    free(entries);
    free(first);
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
    free(w->slots);
    w->slots = nullptr;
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
