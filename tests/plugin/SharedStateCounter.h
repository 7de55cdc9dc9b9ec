#pragma once

#include <cstddef>

// Counts, on the calling thread while a scope is alive, the calls into locks (pthread mutexes,
// read-write locks, spin locks, semaphores: what JUCE's CriticalSection, std::mutex
// and JUCE's message manager use) and into the C library's process-wide generator (rand, random and
// their seeding). Not built under ThreadSanitizer, which has these functions itself.
class ScopedSharedStateCounter
{
  public:
    ScopedSharedStateCounter();
    ~ScopedSharedStateCounter();
    std::size_t locks() const;
    std::size_t randCalls() const;

    ScopedSharedStateCounter(const ScopedSharedStateCounter&) = delete;
    ScopedSharedStateCounter& operator=(const ScopedSharedStateCounter&) = delete;

  private:
    std::size_t startLocks, startRand;
};
