/*
 * Turns a completion call into state a test can wait for: the handler stores both arguments under
 * the mutex and then counts the arrival, so a test waits on `calls` first and then reads the
 * outcome through the locking getters.
 */
#pragma once

// A completion of the HTTP interfaces that keeps what it was called with, from any thread.

#include "OrvexMox/HTTPRequest.h"
#include "OrvexMox/HTTPResponse.h"
#include "Signal.h"

#include <memory>
#include <mutex>

namespace OrvexTest {

struct RecordedCompletion {
    testsupport::Counter calls;
    std::mutex mutex;
    std::shared_ptr<OrvexMox::HTTPResponse> response;
    std::shared_ptr<OrvexMox::Error> error;

    // The handler captures `this`, so the object must outlive every copy of it. A second call
    // overwrites the first outcome.
    OrvexMox::HTTPCompletionHandler handler() {
        return [this](const std::shared_ptr<OrvexMox::HTTPResponse>& r,
                      const std::shared_ptr<OrvexMox::Error>& e) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                response = r;
                error = e;
            }
            // Counted after the store, so that a waiter that wakes finds the outcome in place.
            calls.arrive();
        };
    }
    // -1 without a response.
    int32_t status() {
        std::lock_guard<std::mutex> lock(mutex);
        return response ? response->statusCode() : -1;
    }
    std::shared_ptr<OrvexMox::Error> failure() {
        std::lock_guard<std::mutex> lock(mutex);
        return error;
    }
    std::shared_ptr<OrvexMox::HTTPResponse> received() {
        std::lock_guard<std::mutex> lock(mutex);
        return response;
    }
};

} // namespace OrvexTest
