#pragma once

// What the manager's tests share: shared data over queues the test controls, a factory whose HTTP
// sessions are in-memory ones, and probes that count how often, and with what, a completion ran.

#include "../support/FakeHTTPSession.h"
#include "../support/ManualQueue.h"
#include "../support/RecordingSdkLogger.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"

#include "json/RapidJsonOrError.h"
#include <OrvexMox/TaskQueue.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <orvexLumoLib/Logger.h>
#include <orvexLumoLib/ValueOrError.h>
#include <string>
#include <thread>
#include <vector>

namespace manager_test {

using namespace std::chrono_literals;

// The code of a failed result; 0 for a success.
template <class T>
int32_t codeOf(const orvexLumoLib::ValueOrError<T>& result) {
    return result.isValid() ? 0 : result.error()->code();
}

inline int32_t codeOf(const _orvexLumoLib::RapidJsonOrError& result) {
    return result.isValid() ? 0 : result.error()->code();
}

// Counts the calls of the completions it makes and keeps the code of the last one.
class Probe {
public:
    template <class Result>
    std::function<void(Result)> completion() {
        return [this](Result result) { record(codeOf(result)); };
    }
    size_t calls() const {
        std::lock_guard lock(mutex);
        return count;
    }
    // -1 before the first call.
    int32_t code() const {
        std::lock_guard lock(mutex);
        return lastCode;
    }
    bool waitForCalls(size_t expected, std::chrono::milliseconds bound = 5s) const {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, bound, [&] { return count >= expected; });
    }

private:
    // Notifies under the lock: a test that sees the count may destroy the probe as soon as it can take
    // the lock again, so the notification must be over by then.
    void record(int32_t resultCode) {
        std::lock_guard lock(mutex);
        ++count;
        lastCode = resultCode;
        changed.notify_all();
    }

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    size_t count = 0;
    int32_t lastCode = -1;
};

using RecordingSink = testsupport::RecordingSdkLogger;

// Makes the manager's HTTP sessions in memory, and keeps what it was asked for.
class SessionFactory : public _orvexLumoLib::FactoryDefault {
public:
    SessionFactory() { _orvexLumoLib::setFactory(this); }
    ~SessionFactory() override { _orvexLumoLib::resetFactory(); }

    std::shared_ptr<OrvexMox::HTTPSession> createHttpSession(const std::string& baseAddress,
                                                             const std::string& first,
                                                             const std::string& second) override {
        std::lock_guard lock(mutex);
        requests.push_back({baseAddress, first, second});
        if (!makeSessions) {
            return nullptr;
        }
        sessions.push_back(OrvexTest::FakeHTTPSession::make(delivery));
        if (responder) {
            sessions.back()->setResponder(responder);
        }
        return sessions.back();
    }

    struct Request {
        std::string baseAddress;
        std::string first;
        std::string second;
    };
    std::vector<Request> asked() const {
        std::lock_guard lock(mutex);
        return requests;
    }
    std::shared_ptr<OrvexTest::FakeHTTPSession> session(size_t index = 0) const {
        std::lock_guard lock(mutex);
        return index < sessions.size() ? sessions[index] : nullptr;
    }
    size_t sessionCount() const {
        std::lock_guard lock(mutex);
        return sessions.size();
    }

    std::atomic<bool> makeSessions{true};
    OrvexTest::FakeHTTPSession::Delivery delivery = OrvexTest::FakeHTTPSession::Delivery::Thread;
    // Given to every session made from now on.
    OrvexTest::FakeHTTPSession::Responder responder;

private:
    mutable std::mutex mutex;
    std::vector<Request> requests;
    std::vector<std::shared_ptr<OrvexTest::FakeHTTPSession>> sessions;
};

inline std::shared_ptr<OrvexMox::TaskQueue> serialQueue() {
    return OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
}

// Polls `condition` until it holds or the bound passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

} // namespace manager_test
