#pragma once

// Representations over a shared data of their own: a serial main queue and callback queue and a
// concurrent background queue (the replacement of a stored representation's children waits there for
// work that the background queue runs too). Helpers run code on the main queue, wait for futures with a
// bound and read the codes of results and thrown errors.

#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "representation/RepresentationImpl.h"

#include <OrvexMox/TaskQueue.h>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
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

// Runs `work` on the main queue and waits for it; its error is thrown here.
template <class Work>
auto onMain(const std::shared_ptr<SharedData>& sharedData, Work work) {
    if constexpr (std::is_void_v<decltype(work())>) {
        executeTask(sharedData->mainQueue, std::move(work));
    } else {
        return executeFunctionNoParams<decltype(work())>(sharedData->mainQueue, std::move(work));
    }
}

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

template <class T>
int32_t codeOf(const ValueOrError<T>& result) {
    return result.isValid() ? 0 : result.error()->code();
}

template <class T>
std::string messageOf(const ValueOrError<T>& result) {
    return result.isValid() ? std::string() : result.error()->description();
}

// The code of the shared error pointer `work` throws; 0 when it throws none.
template <class Work>
int32_t thrownCode(Work work) {
    try {
        work();
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        return error ? error->code() : -1;
    }
    return 0;
}

inline OrvexMox::JSONValue json(const std::string& text) {
    return OrvexMox::JSONValue::fromJSONString(text, nullptr).value();
}

template <class Pointer>
std::shared_ptr<RepresentationImpl> implOf(const Pointer& representation) {
    return std::dynamic_pointer_cast<RepresentationImpl>(representation);
}

} // namespace reptest
