#pragma once

// The three ways the SDK calls its change listeners, all from the main queue and all through jobs on
// the callback queue. A job holds the listeners it will call and copies of the arguments (captured by
// value in `call`); listeners registered or unregistered after it was posted do not change it.
//
//   postToEachListener   one job per registered listener, in set order (tree changes)
//   postToAllListeners   one job that calls every registered listener in set order, finishing one
//                        before the next (the sync notifications)
//   postToListener       one job for one listener (a listener registered while a sync runs)
//
// `call` takes an orvexLumoLib::ChangeListener& and makes that listener's calls.

#include "manager/SharedData.h"

#include <memory>
#include <orvexLumoLib/ChangeListener.h>
#include <utility>

namespace _orvexLumoLib {

template <class Call>
void postToListener(const SharedData& sharedData, std::shared_ptr<orvexLumoLib::ChangeListener> listener,
                    Call call) {
    if (!listener) {
        return;
    }
    sharedData.callbackQueue.enqueue(
        [listener = std::move(listener), call = std::move(call)] { call(*listener); });
}

template <class Call>
void postToEachListener(const SharedData& sharedData, const Call& call) {
    for (const auto& listener : sharedData.listeners) {
        postToListener(sharedData, listener, call);
    }
}

template <class Call>
void postToAllListeners(const SharedData& sharedData, Call call) {
    if (sharedData.listeners.empty()) {
        return;
    }
    sharedData.callbackQueue.enqueue([listeners = sharedData.listeners, call = std::move(call)] {
        for (const auto& listener : listeners) {
            // One listener that throws loses the rest of its own calls, not the other listeners'.
            try {
                call(*listener);
            } catch (...) {
            }
        }
    });
}

} // namespace _orvexLumoLib
