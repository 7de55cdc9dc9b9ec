/*
 * Replaces malloc, calloc and realloc with versions that forward to the C library's own entry
 * points. Each call bumps a per-thread total while a ScopedMallocCounter is alive, and count()
 * reports the calls made since that counter was constructed.
 */
#include "MallocCounter.h"

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

namespace
{
// Thread-local, so allocations on other threads never add to this thread's count.
thread_local bool counting = false;
thread_local std::size_t calls = 0;

void counted()
{
    if (counting)
        ++calls;
}
} // namespace

// start snapshots the running total, so count() leaves out calls made before this scope. For
// example, a total of 7 at construction and 10 later gives 3.
ScopedMallocCounter::ScopedMallocCounter() : start(calls) { counting = true; }
ScopedMallocCounter::~ScopedMallocCounter() { counting = false; }
std::size_t ScopedMallocCounter::count() const { return calls - start; }

extern "C" void* malloc(std::size_t size)
{
    counted();
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size)
{
    counted();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, std::size_t size)
{
    counted();
    return __libc_realloc(p, size);
}
