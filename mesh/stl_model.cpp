#include "mesh/stl_model.h"

#include <cstdlib>
#if defined(__linux__)
#include <sys/mman.h>
#endif

StlModel::~StlModel()
{
    free(f);
    free(v);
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

// Smaller blocks gain nothing from huge pages.
constexpr size_t kHugeEnough = size_t(4) << 20;

// Gives advice on the pages that lie wholly within p .. p + bytes - 1.
[[maybe_unused]] static void AdvisePages(void* p, size_t bytes, int advice)
{
#if defined(__linux__)
    constexpr uintptr_t kPage = 4096;
    const uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kPage - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, advice);  // a refusal changes nothing
#else
    (void)p;
    (void)bytes;
    (void)advice;
#endif
}

static void* AdviseHugePages(void* p, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p != nullptr && bytes >= kHugeEnough)
        AdvisePages(p, bytes, MADV_HUGEPAGE);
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

void ReleasePages(void* p, size_t bytes)
{
#if defined(__linux__) && defined(MADV_DONTNEED)
    AdvisePages(p, bytes, MADV_DONTNEED);
#else
    (void)p;
    (void)bytes;
#endif
}
