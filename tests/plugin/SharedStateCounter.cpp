#include "SharedStateCounter.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <ctime>

// The test binary's own definitions of these C functions come before the C library's for every caller
// in the process (the processor, JUCE, the standard library); each counts and hands on to the next.

namespace
{
thread_local bool counting = false;
thread_local std::size_t lockCount = 0;
thread_local std::size_t randCount = 0;

// The next definition of name after this one; dlsym takes no lock these functions would see.
template <typename F> F next(std::atomic<F>& cache, const char* name)
{
    F f = cache.load(std::memory_order_acquire);
    if (f == nullptr)
    {
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        cache.store(f, std::memory_order_release);
    }
    return f;
}

void countLock()
{
    if (counting)
        ++lockCount;
}

void countRand()
{
    if (counting)
        ++randCount;
}
} // namespace

// Declared as the C library declares them (noexcept where it says __THROW).
#define KESTRUNE_FORWARD(Result, name, Parameters, Arguments, count, ...)                                    \
    extern "C" Result name Parameters __VA_ARGS__                                                            \
    {                                                                                                        \
        static std::atomic<Result(*) Parameters> real{nullptr};                                              \
        count();                                                                                             \
        return next(real, #name) Arguments;                                                                  \
    }

KESTRUNE_FORWARD(int, pthread_mutex_lock, (pthread_mutex_t * m), (m), countLock, noexcept)
KESTRUNE_FORWARD(int, pthread_mutex_trylock, (pthread_mutex_t * m), (m), countLock, noexcept)
KESTRUNE_FORWARD(int, pthread_mutex_timedlock, (pthread_mutex_t * m, const struct timespec* t), (m, t),
                 countLock, noexcept)
KESTRUNE_FORWARD(int, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l), countLock, noexcept)
KESTRUNE_FORWARD(int, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l), countLock, noexcept)
KESTRUNE_FORWARD(int, pthread_spin_lock, (pthread_spinlock_t * l), (l), countLock, noexcept)
KESTRUNE_FORWARD(int, sem_wait, (sem_t * s), (s), countLock)
KESTRUNE_FORWARD(int, rand, (void), (), countRand, noexcept)
KESTRUNE_FORWARD(long, random, (void), (), countRand, noexcept)
KESTRUNE_FORWARD(void, srand, (unsigned seed), (seed), countRand, noexcept)
KESTRUNE_FORWARD(void, srandom, (unsigned seed), (seed), countRand, noexcept)

#undef KESTRUNE_FORWARD

ScopedSharedStateCounter::ScopedSharedStateCounter() : startLocks(lockCount), startRand(randCount)
{
    counting = true;
}
ScopedSharedStateCounter::~ScopedSharedStateCounter()
{
    counting = false;
}
std::size_t ScopedSharedStateCounter::locks() const
{
    return lockCount - startLocks;
}
std::size_t ScopedSharedStateCounter::randCalls() const
{
    return randCount - startRand;
}
