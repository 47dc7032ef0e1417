#pragma once

// Lock rules that the compiler checks. Clang's thread-safety analysis (-Wthread-safety, the
// thread-safety build) reads these annotations; other compilers see nothing. The standard mutex of
// the GCC library carries no annotations, so annotated code locks a Mutex through a LockGuard or
// a UniqueLock instead; both cost nothing over their standard counterparts.
//
//   Mutex mutex;
//   int count MOX_GUARDED_BY(mutex);
//   void bump() MOX_REQUIRES(mutex);   // callers hold the mutex
//   void reset() MOX_EXCLUDES(mutex);  // callers must not hold it (it takes the mutex itself)
//
// Lambdas are checked as functions of their own: one that reads guarded members under the
// caller's lock (a wait predicate) says so with MOX_REQUIRES.
//
// Thread safety: a Mutex is a std::mutex; the guards are for one thread each.

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define MOX_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define MOX_THREAD_ANNOTATION(attribute)
#endif

#define MOX_CAPABILITY(name) MOX_THREAD_ANNOTATION(capability(name))
#define MOX_SCOPED_CAPABILITY MOX_THREAD_ANNOTATION(scoped_lockable)
#define MOX_GUARDED_BY(capability) MOX_THREAD_ANNOTATION(guarded_by(capability))
#define MOX_PT_GUARDED_BY(capability) MOX_THREAD_ANNOTATION(pt_guarded_by(capability))
#define MOX_ACQUIRED_AFTER(...) MOX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define MOX_ACQUIRED_BEFORE(...) MOX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define MOX_REQUIRES(...) MOX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define MOX_ACQUIRE(...) MOX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define MOX_RELEASE(...) MOX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define MOX_TRY_ACQUIRE(...) MOX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define MOX_EXCLUDES(...) MOX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define MOX_RETURN_CAPABILITY(capability) MOX_THREAD_ANNOTATION(lock_returned(capability))
// For the few functions whose locking the analysis cannot follow; say why beside it.
#define MOX_NO_THREAD_SAFETY_ANALYSIS MOX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace OrvexMox {

class MOX_CAPABILITY("mutex") Mutex {
public:
    void lock() MOX_ACQUIRE() { mMutex.lock(); }
    void unlock() MOX_RELEASE() { mMutex.unlock(); }
    bool try_lock() MOX_TRY_ACQUIRE(true) { return mMutex.try_lock(); }

private:
    friend class UniqueLock;
    std::mutex mMutex;
};

class MOX_SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Mutex& mutex) MOX_ACQUIRE(mutex)
        : mMutex(mutex) {
        mMutex.lock();
    }
    ~LockGuard() MOX_RELEASE() { mMutex.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Mutex& mMutex;
};

// A lock that can be released and taken again, and waited on with a condition variable.
class MOX_SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& mutex) MOX_ACQUIRE(mutex)
        : mLock(mutex.mMutex) {}
    ~UniqueLock() MOX_RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;

    void lock() MOX_ACQUIRE() { mLock.lock(); }
    void unlock() MOX_RELEASE() { mLock.unlock(); }

    template <typename Predicate>
    void wait(std::condition_variable& condition, Predicate ready) {
        condition.wait(mLock, ready);
    }
    template <typename Rep, typename Period, typename Predicate>
    bool waitFor(std::condition_variable& condition, std::chrono::duration<Rep, Period> bound,
                 Predicate ready) {
        return condition.wait_for(mLock, bound, ready);
    }
    template <typename Clock, typename Duration, typename Predicate>
    bool waitUntil(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> deadline,
                   Predicate ready) {
        return condition.wait_until(mLock, deadline, ready);
    }

private:
    std::unique_lock<std::mutex> mLock;
};

} // namespace OrvexMox
