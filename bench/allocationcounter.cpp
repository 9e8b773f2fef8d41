#include "allocationcounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

inline void count()
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if defined(__SANITIZE_ADDRESS__)

bool AllocationCounter::isAvailable()
{
    return false;
}

#else

// glibc's own entry points, which its malloc() calls too.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

// Default visibility: the targets are built with hidden symbols, and only exported definitions
// take the place of the C library's for Qt and the rest of the process.
#define KORVANE_BENCH_EXPORT extern "C" __attribute__((visibility("default")))

KORVANE_BENCH_EXPORT void *malloc(size_t size)
{
    count();
    return __libc_malloc(size);
}

KORVANE_BENCH_EXPORT void *calloc(size_t number, size_t size)
{
    count();
    return __libc_calloc(number, size);
}

KORVANE_BENCH_EXPORT void *realloc(void *pointer, size_t size)
{
    count();
    return __libc_realloc(pointer, size);
}

KORVANE_BENCH_EXPORT void *memalign(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

KORVANE_BENCH_EXPORT void *aligned_alloc(size_t alignment, size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

KORVANE_BENCH_EXPORT int posix_memalign(void **result, size_t alignment, size_t size)
{
    count();
    void *pointer = __libc_memalign(alignment, size);
    if (!pointer)
        return ENOMEM;
    *result = pointer;
    return 0;
}

KORVANE_BENCH_EXPORT void free(void *pointer)
{
    __libc_free(pointer);
}

bool AllocationCounter::isAvailable()
{
    // Proves that the definitions above are the ones in use.
    start();
    void *volatile probe = std::malloc(16);
    std::free(probe);
    return stop() == 1;
}

#endif

void AllocationCounter::start()
{
    allocations.store(0);
    counting.store(true);
}

long AllocationCounter::stop()
{
    counting.store(false);
    return allocations.load();
}
