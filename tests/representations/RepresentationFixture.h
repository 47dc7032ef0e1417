#pragma once

// Representations over a shared data of their own: a serial main queue and callback queue and a
// concurrent background queue (the replacement of a stored representation's children waits there for
// work that the background queue runs too). Helpers wait for futures with a bound and ask for content
// paths; the object shapes' helpers run code on the main queue and read codes.

#include "../sdk_objects/ObjectShapes.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "representation/RepresentationImpl.h"

#include <OrvexMox/TaskQueue.h>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <orvexLumoLib/AsyncRequestContext.h>
#include <orvexLumoLib/Error.h>
#include <string>

namespace reptest {

using namespace _orvexLumoLib;
using orvexLumoLib::Representation;
using orvexLumoLib::ValueOrError;

inline std::shared_ptr<SharedData> makeSharedData() {
    using OrvexMox::TaskQueue;
    using OrvexMox::TaskQueuePriority;
    return std::make_shared<SharedData>(TaskQueue::createSerialQueue(TaskQueuePriority::Normal),
                                        TaskQueue::createConcurrentQueue(TaskQueuePriority::Normal),
                                        TaskQueue::createSerialQueue(TaskQueuePriority::Normal), nullptr);
}

using shapes::codeOf;
using shapes::makeRepresentation;
using shapes::onMain;
using shapes::RepresentationFields;
using shapes::thrownCode;

// Whether the future is ready within a short bound.
template <class Future>
bool isReady(Future& future) {
    return future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

// The result; a future not ready within the bound fails the test and gives code 60.
template <class T>
ValueOrError<T> waitFor(std::future<ValueOrError<T>>& future) {
    if (!isReady(future)) {
        ADD_FAILURE() << "the future was not ready in time";
        return ValueOrError<T>(createError(kErrorObjectNotInitializedBeforeUse, nullptr));
    }
    return future.get();
}

// A content path through the future and through the callback, which runs on the callback queue.
struct PathAnswers {
    ValueOrError<std::string> fromFuture;
    ValueOrError<std::string> fromCallback;
    std::shared_ptr<orvexLumoLib::AsyncRequestContext> context;
};

inline PathAnswers askContentPath(Representation& representation) {
    PathAnswers answers;
    std::promise<ValueOrError<std::string>> called;
    auto future =
        representation.contentPath(&answers.context, [&called](const ValueOrError<std::string>& result) {
            EXPECT_EQ(currentTaskQueueId, kCallbackTaskQueueId);
            called.set_value(result);
        });
    answers.fromFuture = waitFor(future);
    auto fromCallback = called.get_future();
    answers.fromCallback = waitFor(fromCallback);
    return answers;
}

template <class T>
std::string messageOf(const ValueOrError<T>& result) {
    return result.isValid() ? std::string() : result.error()->description();
}

inline OrvexMox::JSONValue json(const std::string& text) {
    return OrvexMox::JSONValue::fromJSONString(text, nullptr).value();
}

template <class Pointer>
std::shared_ptr<RepresentationImpl> implOf(const Pointer& representation) {
    return std::dynamic_pointer_cast<RepresentationImpl>(representation);
}

} // namespace reptest
