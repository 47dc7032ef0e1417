#include "HostTaskQueues.h"

#include "HostTestFixture.h"

#include <atomic>
#include <thread>

namespace host_test {
namespace {

using LumoLibManager::detail::HostTaskQueues;

// A serial queue held by one long task, until the test lets it go.
struct HeldQueue {
    explicit HeldQueue(std::shared_ptr<OrvexMox::TaskQueue> held)
        : queue(std::move(held)) {
        queue->enqueue([running = running, release = release, longRunning = longRunning] {
            running->set();
            release->wait();
            longRunning->store(false);
        });
    }

    std::shared_ptr<OrvexMox::TaskQueue> queue;
    std::shared_ptr<testsupport::Signal> running = std::make_shared<testsupport::Signal>();
    std::shared_ptr<testsupport::Signal> release = std::make_shared<testsupport::Signal>();
    std::shared_ptr<std::atomic<bool>> longRunning = std::make_shared<std::atomic<bool>>(true);
};

// A task that outlasts the shut-down's wait for its queue keeps the later tasks of that queue behind it;
// the shut-down itself waits no longer than its bound.
TEST_F(HostTest, ALetGoQueueRunsItsLaterTasksAfterOneThatOutlastedTheWait) {
    HostTaskQueues queues;
    HeldQueue main(queues.mainQueue());
    HeldQueue callback(queues.callbackQueue());
    ASSERT_TRUE(main.running->wait());
    ASSERT_TRUE(callback.running->wait());
    const auto released = std::make_shared<testsupport::Signal>();
    std::thread shutDown([&queues, released] {
        queues.release();
        released->set();
    });
    EXPECT_TRUE(released->wait(3s));
    for (HeldQueue* held : {&main, &callback}) {
        const auto later = std::make_shared<testsupport::Signal>();
        const auto overlapped = std::make_shared<std::atomic<bool>>(true);
        held->queue->enqueue([later, overlapped, longRunning = held->longRunning] {
            overlapped->store(longRunning->load());
            later->set();
        });
        held->release->set();
        ASSERT_TRUE(later->wait());
        EXPECT_FALSE(overlapped->load());
    }
    shutDown.join();
    queues.waitUntilIdle();
}

} // namespace
} // namespace host_test
