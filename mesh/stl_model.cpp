/*
 * Manages the memory of a mesh and answers simple questions about its facets and extent. Tables
 * come from the malloc family, so the destructor can release them with free, while scratch blocks
 * may be mapped directly and need their own release call. Allocation failures come back as null or
 * 1, and the resizing and renaming functions keep the old contents in that case.
 */
#include "mesh/stl_model.h"

#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/report_error.h"

StlModel::StlModel()
{
    SetZero(&vecA);
    SetZero(&vecB);
    SetZero(&vecC);
    // Matrix4d has no default values, so the matrices would be indeterminate without these calls.
    SetDiagonal(&matA, 1.0);
    SetDiagonal(&matB, 1.0);
    SetDiagonal(&matC, 1.0);
}

StlModel::~StlModel()
{
    free(f);
    f = nullptr;
    free(v);
    v = nullptr;
    free(fileName);
    fileName = nullptr;
    nVertex = 0;
    nFacet = 0;
}

int32_t ExpandFacet(float out[kExpandedSize], const Facet& facet, const Vertex* table, int32_t count)
{
    for (int c = 0; c < 3; ++c) {
        out[c] = facet.normal[c];
        // The mask leaves a value of 0 to 2^24 - 1, so one comparison with count is a full range
        // check.
        const int32_t idx = facet.iVertex[c] & kIndexMask;
        if (idx >= count)
            return 1;
        out[3 + 3 * c] = table[idx].x;
        out[4 + 3 * c] = table[idx].y;
        out[5 + 3 * c] = table[idx].z;
    }
    return 0;
}

int32_t ComputeBounds(StlModel* model)
{
    if (model->nVertex == 0 || model->v == nullptr)
        return 1;
    Vertex lo = model->v[0];
    Vertex hi = model->v[0];
    for (int32_t i = 0; i < model->nVertex; ++i) {
        const float p[3] = {model->v[i].x, model->v[i].y, model->v[i].z};
        float* mins[3] = {&lo.x, &lo.y, &lo.z};
        float* maxs[3] = {&hi.x, &hi.y, &hi.z};
        for (int k = 0; k < 3; ++k) {
            // lo and hi start at the same vertex, so a value below the minimum cannot also be
            // above the maximum.
            if (*mins[k] > p[k])
                *mins[k] = p[k];
            else if (*maxs[k] < p[k])
                *maxs[k] = p[k];
        }
    }
    model->boxMin = lo;
    model->boxMax = hi;
    model->savedMin = lo;
    model->savedMax = hi;
    return 0;
}

int32_t ResizeBuffer(uint8_t** holder, int32_t n)
{
    if (n <= 0) {
        free(*holder);
        *holder = nullptr;
        return 0;
    }
    // n is widened before 1 is added, so INT32_MAX does not overflow.
    void* grown = realloc(*holder, size_t(n) + 1);
    if (grown == nullptr) {
        ReportError(kMsgNoMemory, nullptr);
        return 1;
    }
    *holder = static_cast<uint8_t*>(grown);
    return 0;
}

// Smaller blocks gain nothing from huge pages.
constexpr size_t kHugeEnough = size_t(4) << 20;

static void* AdviseHugePages(void* p, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kPage = 4096;
    if (p != nullptr && bytes >= kHugeEnough) {
        // madvise needs a page-aligned start, so the range shrinks to whole pages inside the
        // block: 4 MiB at 0x10010 gives 0x11000 to 0x410000.
        const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
        const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
        if (end > start)
            madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);  // only a hint
    }
#else
    (void)bytes;
#endif
    return p;
}

void* AllocateTable(size_t bytes)
{
    return AdviseHugePages(malloc(bytes), bytes);
}

void* AllocateZeroedTable(size_t count, size_t size)
{
    // If count * size overflows, calloc returns null and the wrapped product goes unused.
    return AdviseHugePages(calloc(count, size), count * size);
}

// On null the old block is still valid and still the caller's, so keep the old pointer until the
// result is checked.
void* ResizeTable(void* p, size_t bytes)
{
    return AdviseHugePages(realloc(p, bytes), bytes);
}

void* TakeScratch(size_t bytes)
{
#if defined(__linux__)
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, which a caller's null test would miss.
    return p == MAP_FAILED ? nullptr : p;
#else
    return malloc(bytes);
#endif
}

// bytes must equal the size given to TakeScratch, because munmap unmaps by length.
void ReleaseScratch(void* p, size_t bytes)
{
#if defined(__linux__)
    munmap(p, bytes);
#else
    (void)bytes;
    free(p);
#endif
}

int32_t SetFileName(StlModel* model, const char* name)
{
    const size_t length = strlen(name);
    char* copy = static_cast<char*>(malloc(length + 1));
    if (copy == nullptr) {
        ReportError(kMsgNoMemory, nullptr);
        return 1;
    }
    // Copying before the free lets name point into the current fileName.
    memcpy(copy, name, length + 1);
    free(model->fileName);
    model->fileName = copy;
    return 0;
}
