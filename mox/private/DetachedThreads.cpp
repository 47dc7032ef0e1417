#include "DetachedThreads.h"

#include "OrvexMox/ThreadSafety.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

namespace OrvexMox::Detail {

namespace {

struct KeptThread {
    std::thread thread;
    std::shared_ptr<const std::atomic<bool>> ended;
};

struct KeptThreads {
    Mutex mutex;
    std::vector<KeptThread> threads MOX_GUARDED_BY(mutex);
    // Set at program end, when threads are no longer kept.
    bool ending MOX_GUARDED_BY(mutex) = false;
};

// Never destroyed, so that a thread may still hand itself over while static objects go.
KeptThreads& keptThreads() {
    static KeptThreads* const kept = new KeptThreads;
    return *kept;
}

// At program end (or an unload without the drain) the threads still kept are let go as they are,
// as detached threads: joining them then, under the loader's lock of a module being unloaded, could
// wait forever for a thread that needs that lock to end.
struct LetGoAtEnd {
    ~LetGoAtEnd() {
        KeptThreads& kept = keptThreads();
        LockGuard lock(kept.mutex);
        kept.ending = true;
        for (KeptThread& entry : kept.threads) {
            entry.thread.detach();
        }
        kept.threads.clear();
    }
} gLetGoAtEnd;

// Takes out the threads that `take` selects, leaving the others kept.
template <typename Take>
std::vector<KeptThread> takeOut(std::vector<KeptThread>& threads, Take take) {
    const auto taken = std::stable_partition(threads.begin(), threads.end(),
                                             [&](const KeptThread& entry) { return !take(entry); });
    std::vector<KeptThread> out(std::make_move_iterator(taken), std::make_move_iterator(threads.end()));
    threads.erase(taken, threads.end());
    return out;
}

void joinAll(std::vector<KeptThread>& threads) {
    for (KeptThread& kept : threads) {
        kept.thread.join();
    }
}

} // namespace

void keepUntilDrained(std::thread thread, std::shared_ptr<const std::atomic<bool>> ended) {
    KeptThreads& kept = keptThreads();
    std::vector<KeptThread> finished;
    {
        LockGuard lock(kept.mutex);
        finished = takeOut(kept.threads, [](const KeptThread& entry) { return entry.ended->load(); });
        bool room = !kept.ending;
        try {
            kept.threads.reserve(kept.threads.size() + 1);
        } catch (const std::bad_alloc&) {
            room = false;
        }
        if (room) {
            kept.threads.push_back({std::move(thread), std::move(ended)});
        } else {
            // The thread runs on unwatched rather than ending the process.
            thread.detach();
        }
    }
    joinAll(finished);
}

void joinDetachedThreads() {
    KeptThreads& kept = keptThreads();
    std::vector<KeptThread> others;
    {
        LockGuard lock(kept.mutex);
        const std::thread::id self = std::this_thread::get_id();
        others =
            takeOut(kept.threads, [self](const KeptThread& entry) { return entry.thread.get_id() != self; });
    }
    joinAll(others);
}

} // namespace OrvexMox::Detail
