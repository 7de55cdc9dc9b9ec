#pragma once

#include <cstddef>

// Counts malloc, calloc and realloc calls made on the calling thread while a scope is alive, the plug-in
// libraries the tests load included (the test program's definitions stand in for the C library's).
// Not in the sanitizer builds, whose runtimes own these functions.
class ScopedMallocCounter
{
public:
    ScopedMallocCounter();
    ~ScopedMallocCounter();
    std::size_t count() const;

    ScopedMallocCounter(const ScopedMallocCounter&) = delete;
    ScopedMallocCounter& operator=(const ScopedMallocCounter&) = delete;

private:
    std::size_t start;
};
