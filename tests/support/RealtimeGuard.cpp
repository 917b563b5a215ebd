/*
 * Counts, for each thread, the allocations, frees and lock or wait calls made while a
 * RealtimeGuard is armed on it. The counters and the armed flag are thread_local, so a guard sees
 * only its own thread. When TAVIK_COUNT_ALLOCATIONS is set, this file defines the C allocator, the
 * pthread lock and wait calls, sem_wait and the global new and delete. Each definition bumps the
 * counters first. It then hands the call to the C library's internal allocator entry, or to the
 * next definition of the same name that dlsym finds.
 */
#include "tests/support/RealtimeGuard.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if TAVIK_COUNT_ALLOCATIONS
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}
#endif

namespace
{
// Each thread starts unarmed, so calls made outside a guard, or on another thread, are not
// counted.
thread_local bool armed = false;
thread_local tavik::test::RealtimeCounts threadCounts;

void countAllocation()
{
    if (armed)
        ++threadCounts.allocations;
}

void countFree (void* p)
{
    if (armed && p != nullptr)
        ++threadCounts.frees;
}

// Every call adds to locks, but each distinct object is recorded once, in order of first use.
// Locking A, A, then B gives locks 3 and the objects A, B. Past the capacity, numLockedObjects
// stays at its maximum and the last slot is overwritten.
void countLock (const void* object)
{
    if (! armed)
        return;

    ++threadCounts.locks;
    auto& c = threadCounts;
    for (int i = 0; i < c.numLockedObjects; ++i)
        if (c.lockedObjects[i] == object)
            return;
    if (c.numLockedObjects < c.maxLockedObjects)
        c.lockedObjects[c.numLockedObjects++] = object;
    else
        c.lockedObjects[c.maxLockedObjects - 1] = nullptr; // overflow never matches an allowed object
}

#if TAVIK_COUNT_ALLOCATIONS
// dlsym resolves through the loader's own locks, never through the functions
// interposed here, so a lazy lookup cannot recurse.
template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
#endif
} // namespace

namespace tavik::test
{
// Saves the thread's earlier flag and zeroes the counts, so a guard nested inside another discards
// what the outer one had counted so far.
RealtimeGuard::RealtimeGuard() : wasArmed (armed)
{
    threadCounts = {};
    armed = true;
}

// Restores the earlier flag but keeps the counts, so an enclosing guard goes on from what the
// inner one left.
RealtimeGuard::~RealtimeGuard()
{
    armed = wasArmed;
}

RealtimeCounts RealtimeGuard::counts() const
{
    return threadCounts;
}

bool RealtimeCounts::lockedOnly (std::initializer_list<const void*> allowed) const
{
    for (int i = 0; i < numLockedObjects; ++i)
    {
        bool found = false;
        for (const void* object : allowed)
            found = found || object == lockedObjects[i];
        if (! found)
            return false;
    }
    return true;
}
} // namespace tavik::test

#if TAVIK_COUNT_ALLOCATIONS
extern "C"
{
// Forwarding to the __libc_ entries means the allocator needs no dlsym lookup of its own.
void* malloc (size_t size)
{
    countAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    countAllocation();
    return __libc_calloc (count, size);
}

// A realloc counts as one allocation, never as a free, whatever its arguments.
void* realloc (void* p, size_t size)
{
    countAllocation();
    return __libc_realloc (p, size);
}

void* memalign (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    countAllocation();
    *result = __libc_memalign (alignment, size);
    // Reports success when memory came back or when size was zero, and a nonzero code otherwise.
    return *result != nullptr || size == 0 ? 0 : 12;
}

void free (void* p)
{
    countFree (p);
    __libc_free (p);
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    countLock (mutex);
    // The real function is looked up once, on the first call. The lock is counted before it runs,
    // so a trylock that fails counts too.
    static const auto real = next<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
    return real (mutex);
}

int pthread_mutex_trylock (pthread_mutex_t* mutex)
{
    countLock (mutex);
    static const auto real = next<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
    return real (mutex);
}

int pthread_rwlock_rdlock (pthread_rwlock_t* lock)
{
    countLock (lock);
    static const auto real = next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
    return real (lock);
}

int pthread_rwlock_wrlock (pthread_rwlock_t* lock)
{
    countLock (lock);
    static const auto real = next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
    return real (lock);
}

int pthread_cond_wait (pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    // A condition wait is recorded under the condition's address, not the mutex's, and that
    // address is what lockedOnly must be given.
    countLock (condition);
    static const auto real = next<int (*) (pthread_cond_t*, pthread_mutex_t*)> ("pthread_cond_wait");
    return real (condition, mutex);
}

int sem_wait (sem_t* semaphore)
{
    countLock (semaphore);
    static const auto real = next<int (*) (sem_t*)> ("sem_wait");
    return real (semaphore);
}
}

void* operator new (std::size_t size)
{
    // A zero-size request becomes one byte so that the result is a distinct non-null pointer.
    // Going through malloc counts it there, once.
    if (void* p = malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size)
{
    return operator new (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return malloc (size == 0 ? 1 : size);
}

// Every delete form ends in free, so each one counts as one free.
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, std::size_t) noexcept { free (p); }
void operator delete[] (void* p, std::size_t) noexcept { free (p); }
#endif
