/*
 * Gives the tests control over what a library sends and hears. An operation on a group or element
 * passes through the queues of the shared data. Its requests end up in RecordingQueue, where a
 * test inspects and answers them by index, and its order changes end up in FakeLibrary's hooks,
 * which complete with success or a chosen error. GroupsElementsTest connects the parts and plants
 * nodes straight into the library's maps on the main queue. Outside a batch the order of calls
 * matters: start the operation, settle() so that the request exists, answer it, then await the
 * future.
 */
#pragma once

// Groups and elements over a small fake of their library: three serial queues, a request queue that
// keeps every request until the test answers it, order hooks that record their calls and answer as the
// test says, and a switch for an open change batch.

#include "../sdk_objects/ObjectShapes.h"
#include "../support/Signal.h"
#include "element/ElementImpl.h"
#include "group/GroupImpl.h"
#include "http/HTTPRequestQueue.h"
#include "library/LibraryImpl.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "representation/RepresentationImpl.h"

#include <OrvexMox/TaskQueue.h>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <orvexLumoLib/MediaTypes.h>
#include <rapidjson/document.h>
#include <string>
#include <vector>

namespace getest {

using namespace _orvexLumoLib;
using orvexLumoLib::ValueOrError;

using shapes::codeOf;
using shapes::makeSharedData;
using shapes::thrownCode;

template <class T>
ValueOrError<T> await(std::future<ValueOrError<T>> future) {
    // The wait is bounded, so a lost completion fails the test with a timeout error instead of
    // hanging the run. get() consumes the future, so a named one must be moved in and can be
    // awaited once.
    if (future.wait_for(testsupport::kWaitBound) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        return ValueOrError<T>(predefinedError(kErrorAsyncRequestTimedOut));
    }
    return future.get();
}

// A valid result gives an empty text, so comparing with an expected message also fails when the
// call unexpectedly succeeded.
template <class T>
std::string messageOf(const ValueOrError<T>& result) {
    return result.isValid() ? std::string() : result.error()->description();
}

// A parsed answer of the service.
inline RapidJsonOrError answerOf(const std::string& json) {
    auto document = std::make_shared<rapidjson::Document>();
    document->Parse(json.c_str(), json.size());
    return RapidJsonOrError(RapidJsonOrErrorImpl::fromDocument(document));
}

inline RapidJsonOrError failedAnswer(int32_t code) {
    return RapidJsonOrError(RapidJsonOrErrorImpl::fromError(createError(code, {})));
}

// A callback that keeps its result and the queue it ran on.
template <class T>
struct Heard {
    testsupport::Signal called;
    std::mutex mutex;
    ValueOrError<T> result;
    // Stays 99 until the callback runs, which makes a missing call visible when a test compares
    // the queue id.
    uint32_t queueId = 99;

    // The callback holds a plain pointer to this object, so a Heard must outlive the operation it
    // is given to. The tests ensure this by calling awaited() before it leaves scope.
    orvexLumoLib::ResultCallback<T> callback() {
        return [this](const ValueOrError<T>& answer) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                result = answer;
                queueId = currentTaskQueueId;
            }
            // Set after both values are stored and the lock is released, so a woken waiter finds
            // the result and the queue id complete.
            called.set();
        };
    }
    ValueOrError<T> awaited() {
        // A call that doesn't come is recorded as a failure, and the test goes on with whatever
        // result holds.
        EXPECT_TRUE(called.wait());
        std::lock_guard<std::mutex> lock(mutex);
        return result;
    }
    // Doesn't wait. Call it after awaited(), or it may still read the initial value.
    uint32_t queue() {
        std::lock_guard<std::mutex> lock(mutex);
        return queueId;
    }
};

// Keeps the requests the library's objects queue; the test answers them.
class RecordingQueue : public HTTPRequestQueue {
public:
    // toBack is ignored and answered requests stay in the list, so an index keeps naming the same
    // request for the whole test, counted from 0 in order of arrival.
    void addRequest(std::shared_ptr<HTTPRequestData> request, bool toBack) override {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back(std::move(request));
    }
    void setTrailingRequest(std::shared_ptr<HTTPRequestData> request) override {}
    // Batches are simulated by FakeLibrary's flag, so the batching calls of this queue return no
    // queue and leave their handlers uncalled.
    std::shared_ptr<HTTPRequestQueue> startBatching(std::shared_ptr<HTTPRequestQueue> queue) override {
        return nullptr;
    }
    std::shared_ptr<HTTPRequestQueue> endBatching(Handler handler) override { return nullptr; }
    std::shared_ptr<HTTPRequestQueue> discardBatching(Handler handler) override { return nullptr; }

    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent.size();
    }
    // An index past the end gives null, which answer() turns into a test failure.
    std::shared_ptr<HTTPRequestData> at(std::size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        return index < sent.size() ? sent[index] : nullptr;
    }
    // Hands request `index` its answer on a thread of its own, as the HTTP stack would.
    void answer(std::size_t index, RapidJsonOrError answer) {
        // ASSERT_TRUE leaves this function alone, not the test that called it.
        auto request = at(index);
        ASSERT_TRUE(request);
        // The join means the handler has returned when answer() does. Work the handler posted to
        // the queues may still be pending, so a test follows up with settle() or an awaited
        // future.
        std::thread([handler = request->handler(), answer] { handler(answer); }).join();
    }

private:
    std::mutex mutex;
    std::vector<std::shared_ptr<HTTPRequestData>> sent;
};

// One call of an order hook: the stored ids of the nodes, their keys, the group and whether the nodes
// leave it.
struct OrderCall {
    std::vector<std::string> ids;
    std::vector<std::string> orders;
    std::string group;
    bool leaving = false;
};

class FakeLibrary : public LibraryImpl {
public:
    FakeLibrary(std::shared_ptr<SharedData> data, const std::string& id)
        : LibraryImpl(std::move(data), id, "Library", 1, 1, kNotShared, false, false, false) {}

    bool _isBatchingChanges() const override { return batching; }

    void updateElementsOrderWithinGroupAtBackEnd(const InternalElements& elements,
                                                 const std::vector<std::string>& orders,
                                                 std::shared_ptr<const GroupInternal> group,
                                                 Completion<bool> completion) override {
        // ids is filled in the order of the elements, so ids[i] and orders[i] describe the same
        // element. This hook has no leaving argument, hence the fixed false.
        OrderCall call{{}, orders, group->_storedId(), false};
        for (const auto& element : elements) {
            call.ids.push_back(element->_storedId());
        }
        record(std::move(call));
        // The result is fixed while the hook is being called, so a later failHooksWith() doesn't
        // alter an answer already under way.
        answerLater([completion, result = hookResult()] { completion(result); });
    }

    void updateOrderedNodesOrderWithinGroupAtBackEnd(OrderedNodes nodes, std::vector<std::string> orders,
                                                     std::shared_ptr<const GroupInternal> group,
                                                     bool leavingGroup,
                                                     OrderedNodesOrderCompletion completion) override {
        OrderCall call{{}, orders, group->_storedId(), leavingGroup};
        for (const auto& node : nodes) {
            call.ids.push_back(node->isGroup() ? node->asGroup()->sharedSelf()->_storedId()
                                               : node->asElement()->sharedFromThis()->_storedId());
        }
        record(std::move(call));
        // This completion gets the hook's arguments back together with the result. They are
        // captured by copy because the task may run on the background queue after the hook has
        // returned.
        answerLater([=, result = hookResult()] { completion(nodes, orders, group, leavingGroup, result); });
    }

    std::vector<OrderCall> orderCalls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    // The code applies to every later hook call until it is changed; 0 goes back to success.
    void failHooksWith(int32_t code) { hookFailure = code; }

    // Atomic because the test's thread switches it while tasks on the queues may read it.
    std::atomic<bool> batching{false};

private:
    ValueOrError<bool> hookResult() const {
        return hookFailure ? ValueOrError<bool>(createError(hookFailure, {})) : ValueOrError<bool>(true);
    }
    void record(OrderCall call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
    }
    // Outside a batch the service's answer comes later, off the main queue.
    template <class Task>
    void answerLater(Task task) {
        // In a batch the completion runs before the hook returns, so its effects can belong to the
        // same main queue step as the move.
        if (batching) {
            task();
        } else {
            sharedData->backgroundQueue.enqueue(task);
        }
    }

    std::mutex mutex;
    std::vector<OrderCall> calls;
    std::atomic<int32_t> hookFailure{0};
};

class GroupsElementsTest : public ::testing::Test {
protected:
    // The member initializers have run by now, so library and queue exist. The children are
    // declared loaded because nodes come from addGroup and addElement, not from a service answer.
    GroupsElementsTest() {
        library->requestQueue = queue;
        library->childrenLoaded = true;
    }

    template <class Work>
    auto onMain(Work work) {
        // The result type of the work picks the call. Callers capture locals by reference, so this
        // relies on the work being finished when onMain returns.
        if constexpr (std::is_void_v<decltype(work())>) {
            executeTask(sharedData->mainQueue, std::move(work));
        } else {
            return executeFunctionNoParams<decltype(work())>(sharedData->mainQueue, std::move(work));
        }
    }

    // A group of the library, known to the service.
    std::shared_ptr<GroupImpl> addGroup(const std::string& id, const std::string& order,
                                        const std::string& parent = "",
                                        const std::string& classifier = "$default",
                                        const std::shared_ptr<FakeLibrary>& owner = nullptr) {
        auto group = std::make_shared<GroupImpl>(sharedData, id, "Group " + id, order, classifier, 100, 100,
                                                 false, false, parent);
        auto into = owner ? owner : library;
        // Map entry and parent link are made in one task, so no other task on the serial main
        // queue sees one without the other.
        onMain([&] {
            into->groupMap[id] = group;
            group->Node::_setParent(into);
        });
        return group;
    }

    // An element of the library, known to the service, with keys for some of its groups.
    std::shared_ptr<ElementImpl>
    addElement(const std::string& id,
               std::vector<std::pair<std::shared_ptr<GroupImpl>, std::string>> orders = {},
               int64_t created = 100, const std::shared_ptr<FakeLibrary>& owner = nullptr) {
        auto element = makeElement(id, true, created);
        auto into = owner ? owner : library;
        onMain([&] {
            into->children[id] = element;
            element->_setParent(into);
            // setOrder throws on a malformed key, so the keys given here must be valid order keys.
            for (const auto& [group, order] : orders) {
                element->groupOrders.setOrder(group, order);
            }
        });
        return element;
    }

    // Builds an element without attaching it to a library; addElement does that. The constructor's
    // last argument is the opposite of `known`.
    std::shared_ptr<ElementImpl> makeElement(const std::string& id, bool known, int64_t created = 100) {
        return std::make_shared<ElementImpl>(sharedData, id, "Tree", orvexLumoLib::kElementType_Image,
                                             created, created, false, !known);
    }

    // Read on the main queue, where addElement writes the keys too. An empty text means the
    // element has no key in that group.
    std::string keyOf(const std::shared_ptr<ElementImpl>& element, const std::shared_ptr<GroupImpl>& group) {
        return onMain([&] { return element->groupOrders.order(group); });
    }

    // Waits until every queue has run what was posted to it so far, twice over.
    void settle() {
        // A marker on a serial queue runs after everything posted before it. Work going from main
        // to background is caught within one round; work coming back from background to main needs
        // the second. A longer chain of hops could outlast both.
        for (int round = 0; round < 2; ++round) {
            for (const EnhancedTaskQueue* each :
                 {&sharedData->mainQueue, &sharedData->backgroundQueue, &sharedData->callbackQueue}) {
                testsupport::Signal done;
                each->enqueue([&done] { done.set(); });
                EXPECT_TRUE(done.wait());
            }
        }
    }

    // Declared first because members are built in this order and the library's initializer uses
    // it.
    std::shared_ptr<SharedData> sharedData = makeSharedData();
    std::shared_ptr<FakeLibrary> library = std::make_shared<FakeLibrary>(sharedData, "lib-1");
    std::shared_ptr<RecordingQueue> queue = std::make_shared<RecordingQueue>();
};

} // namespace getest
