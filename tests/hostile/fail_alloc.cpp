// Makes the Nth allocation of a process fail, N from the environment
// variable ZYNTRAX_FAIL_ALLOCATION (counted from 1, over malloc, calloc and
// realloc); with ZYNTRAX_COUNT_ALLOCATIONS set, prints the count at exit on
// standard error. Preloaded with LD_PRELOAD.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t n, size_t size);
extern "C" void* __libc_realloc(void* p, size_t size);

static std::atomic<long> gCount{0};

static bool Fails()
{
    static long failAt = -1;
    if (failAt < 0) {
        const char* text = getenv("ZYNTRAX_FAIL_ALLOCATION");
        failAt = text != nullptr ? atol(text) : 0;
    }
    const long n = ++gCount;
    if (failAt > 0 && n == failAt) {
        errno = ENOMEM;
        return true;
    }
    return false;
}

extern "C" void* malloc(size_t size)
{
    return Fails() ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(size_t n, size_t size)
{
    return Fails() ? nullptr : __libc_calloc(n, size);
}

extern "C" void* realloc(void* p, size_t size)
{
    return Fails() ? nullptr : __libc_realloc(p, size);
}

__attribute__((destructor)) static void Report()
{
    if (getenv("ZYNTRAX_COUNT_ALLOCATIONS") != nullptr) {
        char line[64];
        const int n = snprintf(line, sizeof line, "allocations %ld\n", gCount.load());
        if (write(2, line, size_t(n)) < 0) {
        }
    }
}
