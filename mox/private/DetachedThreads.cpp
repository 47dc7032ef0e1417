#include "DetachedThreads.h"

#include "OrvexMox/ThreadSafety.h"

#include <algorithm>
#include <iterator>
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
};

// Never destroyed: at program end the threads still kept are let go as they are. Joining them then,
// under the loader's lock of a module being unloaded, could wait forever for a thread that needs
// that lock to end; and a thread may still hand itself over while static objects go.
KeptThreads& keptThreads() {
    static KeptThreads* const kept = new KeptThreads;
    return *kept;
}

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
        try {
            kept.threads.push_back({std::move(thread), std::move(ended)});
        } catch (...) {
            // Without room to keep it, the thread runs on unwatched rather than ending the process.
            if (thread.joinable()) {
                thread.detach();
            }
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
