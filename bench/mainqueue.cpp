// A blocking main-queue call and a posted call with completion, each against a bare promise hand-off
// between two threads. Wake-up latency dominates all three, so on a busy machine compare them with
// --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true.

#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"

#include <OrvexMox/TaskQueue.h>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using namespace _orvexLumoLib;
using orvexLumoLib::ValueOrError;

// Each benchmark builds its own set, and a node shares it through a shared_ptr, so the queues live
// at least as long as the last node. The main and callback queues are serial; the background queue
// is concurrent.
struct SharedData {
    EnhancedTaskQueue mainQueue{OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
                                kMainTaskQueueId};
    EnhancedTaskQueue backgroundQueue{
        OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
        kBackgroundTaskQueueId};
    EnhancedTaskQueue callbackQueue{
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal), kCallbackTaskQueueId};
    bool shut = false;
};

class Node : public std::enable_shared_from_this<Node> {
public:
    explicit Node(std::shared_ptr<SharedData> shared)
        : sharedData(std::move(shared)) {}
    // Both overloads need the node to be owned by a shared_ptr already, as make_shared gives it
    // below; otherwise shared_from_this throws std::bad_weak_ptr.
    std::shared_ptr<Node> _sharedSelf() { return shared_from_this(); }
    std::shared_ptr<const Node> _sharedSelf() const { return shared_from_this(); }

    int value() const { return 42; }
    // Answers through both the promise and the completion. The benchmark waits for both, so an
    // answer missing from either would leave it blocked.
    void _work(SharedResultPromise<int> promise, Completion<int> completion) {
        notifyValue(sharedData.get(), promise, std::move(completion), 42);
    }

    std::shared_ptr<SharedData> sharedData;
};

// A thread that takes one job at a time, as the baseline's other side.
class HandOffThread {
public:
    HandOffThread()
        : thread([this] { run(); }) {}
    // Sets the flag under the mutex so that the thread cannot miss it between testing its
    // condition and going to sleep, then joins: destroying a joinable std::thread would terminate
    // the process.
    ~HandOffThread() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        condition.notify_one();
        thread.join();
    }
    // There is one slot and no queue: a second post before the thread takes the first job would
    // replace it. The benchmark keeps to one by waiting for each answer before it posts again.
    void post(std::function<void()> next) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = std::move(next);
        }
        condition.notify_one();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The condition is tested before sleeping, so a job posted while the previous one was
            // still finishing is taken at once, although its notification found nobody waiting.
            condition.wait(lock, [this] { return job || stopping; });
            // Stopping goes first: a job still in the slot is dropped, not run.
            if (stopping) {
                return;
            }
            auto current = std::move(job);
            // A moved-from std::function may still hold something, so the slot is emptied
            // explicitly; otherwise the wait could wake for a job already taken.
            job = nullptr;
            // The job runs unlocked, so that post can fill the slot meanwhile.
            lock.unlock();
            current();
            lock.lock();
        }
    }
    std::mutex mutex;
    std::condition_variable condition;
    std::function<void()> job;
    bool stopping = false;
    // Declared last because members are initialised in this order, and run() uses all the others
    // as soon as the thread starts.
    std::thread thread;
};

void BM_BarePromiseHandOff(benchmark::State& state) {
    HandOffThread other;
    for (auto _ : state) {
        // Shared because std::function needs a copyable callable and a promise can only be moved.
        // The job's copy also keeps the promise alive if get() returns before set_value has
        // finished.
        auto promise = std::make_shared<std::promise<int>>();
        auto future = promise->get_future();
        other.post([promise] { promise->set_value(42); });
        benchmark::DoNotOptimize(future.get());
    }
}
// Real time, because the calling thread mostly sleeps here and its CPU time would leave the wait
// out.
BENCHMARK(BM_BarePromiseHandOff)->UseRealTime();

void BM_BlockingMainQueueCall(benchmark::State& state) {
    auto sharedData = std::make_shared<SharedData>();
    auto node = std::make_shared<Node>(sharedData);
    for (auto _ : state) {
        benchmark::DoNotOptimize(TReturnOnMainTQ(std::as_const(node).get(), &Node::value));
    }
}
BENCHMARK(BM_BlockingMainQueueCall)->UseRealTime();

void BM_PostedCallWithCompletion(benchmark::State& state) {
    auto sharedData = std::make_shared<SharedData>();
    auto node = std::make_shared<Node>(sharedData);
    for (auto _ : state) {
        auto promise = std::make_shared<ResultPromise<int>>();
        auto future = promise->get_future();
        // Lives on this stack and is captured by reference, so the iteration must not end before
        // the completion has run; the wait at its end ensures that.
        std::promise<void> completed;
        auto completedFuture = completed.get_future();
        TRunOnMainTQ(node.get(), &Node::_work, promise,
                     Completion<int>([&completed](const ValueOrError<int>&) { completed.set_value(); }));
        // From here on the benchmark holds only the future, and the promise lives through the
        // copies handed to the call.
        promise.reset();
        benchmark::DoNotOptimize(future.get().value());
        completedFuture.wait();
    }
}
BENCHMARK(BM_PostedCallWithCompletion)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
