/*
 * Supplies the parts the queue tests run on: a task queue that stores work until the test thread
 * runs it, a library that gives out that one queue as both main and background queue, and handlers
 * that note their replies under a name. Handlers and new tasks can come from another thread while
 * the test waits in runUntil, so the task list and the replies each have their own mutex. Tasks
 * are run, and dropped ones destroyed, with that mutex released.
 */
#pragma once

// A library for the request queues, over an in-memory session, with a main queue whose tasks the
// test runs on its own thread.

#include "../support/FakeHTTPSession.h"
#include "http/HTTPRequestQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace OrvexTest {

class ManualTaskQueue : public OrvexMox::TaskQueue {
public:
    void enqueue(const Task& task) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Once closed, a task is ignored and not stored, so work queued while other tasks are
            // being dropped cannot pile up.
            if (closed) {
                return;
            }
            tasks.push_back(task);
        }
        condition.notify_all();
    }

    // Runs tasks on the calling thread until `done` holds; false when it still fails after the bound.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds bound = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            Task task;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Waiting tasks come first: `done` is asked only when the list is empty. The bound
                // is also looked at only then, so a running task is not cut short.
                if (tasks.empty()) {
                    // `done` runs with the mutex held and must not call into this queue, which
                    // would lock the same mutex again.
                    if (done()) {
                        return true;
                    }
                    // Waits in slices of at most 5 ms, because `done` can become true through a
                    // handler on another thread that queues no task and so wakes nobody.
                    if (!condition.wait_until(lock,
                                              std::min(deadline, std::chrono::steady_clock::now() +
                                                                     std::chrono::milliseconds(5)),
                                              [&] { return !tasks.empty(); })) {
                        if (std::chrono::steady_clock::now() >= deadline) {
                            return done();
                        }
                        continue;
                    }
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            // Runs outside the locked block, since a task may queue further tasks and the mutex is
            // not recursive.
            task();
        }
    }

    // Drops every waiting and every later task, as a queue that has stopped does.
    void close() {
        // Declared outside the locked block, so the tasks are destroyed after the unlock.
        // Destroying one may release the last holder of a request queue, whose end can lead back
        // into enqueue.
        std::deque<Task> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
            dropped.swap(tasks);
        }
    }

    std::size_t waitingTasks() {
        std::lock_guard<std::mutex> lock(mutex);
        return tasks.size();
    }

    // Drops every waiting task without running it, as a queue that stops does.
    void discardAll() {
        // Destroyed after the unlock, as in close, but the queue stays open: tasks queued during
        // the destruction are kept.
        std::deque<Task> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex);
            dropped.swap(tasks);
        }
    }

    // Runs what is queued now and what those tasks queue, until nothing is left.
    void drain() {
        for (;;) {
            Task task;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Returns on the first empty list without waiting, so a task that another thread
                // queues later stays there.
                if (tasks.empty()) {
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    std::deque<Task> tasks;
    bool closed = false;
};

class FakeLibrary : public _orvexLumoLib::RequestQueueLibrary {
public:
    FakeLibrary(std::string libraryId, std::shared_ptr<ManualTaskQueue> mainQueue,
                std::shared_ptr<FakeHTTPSession> httpSession)
        : id(std::move(libraryId))
        , queue(std::move(mainQueue))
        , session(std::move(httpSession)) {}

    std::string requestQueueLibraryId() const override { return id; }
    _orvexLumoLib::EnhancedTaskQueue requestQueueMainQueue() const override {
        return {queue, _orvexLumoLib::kMainTaskQueueId};
    }
    _orvexLumoLib::EnhancedTaskQueue requestQueueBackgroundQueue() const override {
        // The same queue under another id: background work also runs on the test's thread, and
        // only the id tells the two apart.
        return {queue, _orvexLumoLib::kBackgroundTaskQueueId};
    }
    bool isManagerShut() const override { return shut; }
    std::shared_ptr<OrvexMox::HTTPSession> serviceSession() const override { return session; }

    std::string id;
    std::shared_ptr<ManualTaskQueue> queue;
    std::shared_ptr<FakeHTTPSession> session;
    bool shut = false;
};

// What a handler received.
struct Reply {
    bool called = false;
    int calls = 0;
    bool valid = false;
    std::string json;
    std::shared_ptr<OrvexMox::Error> error;
    bool onMainQueue = false;
};

} // namespace OrvexTest

#include <map>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace OrvexTest {

// Handlers that record what they receive, by name, from any thread.
class Replies {
public:
    _orvexLumoLib::HTTPRequestData::Handler handler(const std::string& name) {
        // Holds a bare pointer to this object, which therefore has to outlive every handler it
        // gave out.
        return [this, name](_orvexLumoLib::RapidJsonOrError reply) {
            Reply seen;
            seen.valid = reply.isValid();
            seen.error = reply.error();
            // Read during the call, so it tells which task queue the calling thread was serving at
            // that moment.
            seen.onMainQueue = _orvexLumoLib::currentTaskQueueId == _orvexLumoLib::kMainTaskQueueId;
            if (seen.valid) {
                rapidjson::StringBuffer buffer;
                rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
                // Writes the value out again in compact form, so tests compare JSON without the
                // spacing of the original body.
                reply.value().Accept(writer);
                seen.json = buffer.GetString();
            }
            std::lock_guard<std::mutex> lock(mutex);
            auto& slot = replies[name];
            // The count carries over from the previous reply while all else is replaced: a second
            // call leaves its own JSON and error with calls at 2.
            seen.calls = slot.calls + 1;
            seen.called = true;
            slot = seen;
            order.push_back(name);
        };
    }
    Reply get(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        // Adds a default Reply for a name not seen yet, and `has` counts that entry from then on.
        return replies[name];
    }
    bool has(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        return replies.count(name) != 0;
    }
    std::vector<std::string> calledInOrder() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }

private:
    std::mutex mutex;
    std::map<std::string, Reply> replies;
    std::vector<std::string> order;
};

} // namespace OrvexTest
