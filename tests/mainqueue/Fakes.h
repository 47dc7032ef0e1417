#pragma once

// Small stand-ins for the objects that instantiate the main-queue templates: a shared data with the
// three queue records and a shut flag, a manager and a representation split into a public and a
// main-queue half, a tree node with its self-reference, and test queues.

#include "../support/ManualQueue.h"
#include "../support/Signal.h"
#include "queues/EnhancedTaskQueue.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"

#include <OrvexMox/TaskQueue.h>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <orvexLumoLib/Error.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

using _orvexLumoLib::Completion;
using _orvexLumoLib::EnhancedTaskQueue;
using _orvexLumoLib::ErrorPtr;
using _orvexLumoLib::SharedResultPromise;
using orvexLumoLib::ValueOrError;
using Task = OrvexMox::TaskQueue::Task;

using testsupport::ManualQueue;

// Takes no task at all.
class RefusingQueue final : public OrvexMox::TaskQueue {
public:
    void enqueue(const Task&) override { throw std::runtime_error("queue refuses"); }
};

// Accepts every task and throws it away unrun, as a queue that stopped would.
class DroppingQueue final : public OrvexMox::TaskQueue {
public:
    void enqueue(const Task&) override {}
};

inline std::shared_ptr<OrvexMox::TaskQueue> serialQueue() {
    return OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
}

struct SharedData {
    SharedData(std::shared_ptr<OrvexMox::TaskQueue> main, std::shared_ptr<OrvexMox::TaskQueue> background,
               std::shared_ptr<OrvexMox::TaskQueue> callback)
        : mainQueue(std::move(main), _orvexLumoLib::kMainTaskQueueId)
        , backgroundQueue(std::move(background), _orvexLumoLib::kBackgroundTaskQueueId)
        , callbackQueue(std::move(callback), _orvexLumoLib::kCallbackTaskQueueId) {}
    // One queue in all three roles, as before the manager is initialised.
    explicit SharedData(const std::shared_ptr<OrvexMox::TaskQueue>& only)
        : SharedData(only, only, only) {}

    EnhancedTaskQueue mainQueue;
    EnhancedTaskQueue backgroundQueue;
    EnhancedTaskQueue callbackQueue;
    std::atomic<bool> shut{false};
};

// Runs a callable on a record and waits for it.
template <class Work>
void runOn(const EnhancedTaskQueue& record, Work work) {
    testsupport::Signal done;
    record.enqueue([&] {
        work();
        done.set();
    });
    if (!done.wait()) {
        throw std::runtime_error("the record's queue did not run the task");
    }
}

// ---------------------------------------------------------------------------------------------------
// A manager's halves: the main-queue half checks itself.

class ManagerOmtq {
public:
    explicit ManagerOmtq(SharedData& shared)
        : sharedData(shared) {}

    void checkUsable() const {
        if (sharedData.shut) {
            throw _orvexLumoLib::predefinedError(_orvexLumoLib::kErrorManagerShut);
        }
        if (!initialized) {
            throw _orvexLumoLib::predefinedError(_orvexLumoLib::kErrorManagerNotInitialized);
        }
    }

    int count_() const {
        ++calls;
        return count;
    }
    const std::vector<std::string>& names_() const { return names; }
    std::string joined_(std::string a, const std::string& b) const { return a + "+" + b; }
    void add_(int amount) noexcept { count += amount; }
    void fail_() { throw _orvexLumoLib::createError(_orvexLumoLib::kErrorSyncInProgress, {}); }
    ErrorPtr lastError_() const { return lastError; }
    void addLibrary_(const std::string& id) { names.push_back(id); }
    std::uint32_t queueId_() const { return _orvexLumoLib::currentTaskQueueId; }

    SharedData& sharedData;
    bool initialized = true;
    int count = 0;
    mutable int calls = 0;
    std::vector<std::string> names{"a", "b"};
    ErrorPtr lastError;
};

class ManagerInternal {
public:
    explicit ManagerInternal(SharedData& sharedData)
        : half(sharedData) {}
    ManagerOmtq* omtq(int) { return &half; }
    const ManagerOmtq* omtq(int) const { return &half; }

    ManagerOmtq half;
};

// A representation's halves: the frame refuses it through the shared data's shut flag.
class RepresentationOmtq {
public:
    std::string type_() const { return type; }
    void setType_(std::string newType) { type = std::move(newType); }
    std::string type = "image/png";
};

class RepresentationInternal {
public:
    RepresentationOmtq* omtqPointer() { return &half; }
    const RepresentationOmtq* omtqPointer() const { return &half; }
    RepresentationOmtq half;
};

// ---------------------------------------------------------------------------------------------------
// A tree node: shared data as its first field, and the self accessors.

class Node : public std::enable_shared_from_this<Node> {
public:
    explicit Node(std::shared_ptr<SharedData> shared)
        : sharedData(std::move(shared)) {}
    virtual ~Node() = default;

    std::shared_ptr<const Node> _sharedSelf() const { return shared_from_this(); }
    std::shared_ptr<Node> _sharedSelf() { return shared_from_this(); }

    std::string name() const { return nameValue; }
    std::uint32_t queueId() const { return _orvexLumoLib::currentTaskQueueId; }
    ErrorPtr removeRepresentation(const std::string& id) {
        return _orvexLumoLib::createErrorWithMessage(_orvexLumoLib::kErrorNoSuchRepresentation, id.c_str(),
                                                     {});
    }
    bool rename(const std::string& newName) {
        nameValue = newName;
        return true;
    }

    // A main-queue worker in the shape of the SDK's: it reports through the promise and completion.
    void _setName(SharedResultPromise<bool> promise, std::string newName, Completion<bool> completion) {
        if (newName.empty()) {
            _orvexLumoLib::notifyError(sharedData.get(), promise, completion,
                                       _orvexLumoLib::predefinedError(_orvexLumoLib::kErrorInvalidArgument));
            return;
        }
        nameValue = std::move(newName);
        workerThread = std::this_thread::get_id();
        _orvexLumoLib::notifyValue(sharedData.get(), promise, completion, true);
    }
    // A worker that lets an exception escape before it reports.
    void _failBeforeReporting(SharedResultPromise<bool> promise, Completion<bool> completion) {
        throw std::out_of_range("worker fault");
    }
    // A worker that reports and then throws.
    void _failAfterReporting(SharedResultPromise<bool> promise, Completion<bool> completion) {
        _orvexLumoLib::notifyValue(sharedData.get(), promise, completion, true);
        throw _orvexLumoLib::createError(_orvexLumoLib::kErrorSyncInProgress, {});
    }
    void _touch() const { ++touches; }

    std::shared_ptr<SharedData> sharedData;
    std::string nameValue = "node";
    std::thread::id workerThread;
    mutable std::atomic<int> touches{0};
};

// A component whose main-queue half is part of the owner.
class NotificationsOmtq {
public:
    void start_() { events.push_back("start"); }
    void received_(std::string body) { events.push_back(body); }
    std::vector<std::string> events;
};

class Notifications : public NotificationsOmtq {};

} // namespace fakes
