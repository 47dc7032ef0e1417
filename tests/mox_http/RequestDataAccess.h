#pragma once

// Reaches the parts of the enhanced session's request record that no caller can set.

#include "EnhancedHTTPSession_private.h"

namespace OrvexMox {

struct HTTPRequestDataTestAccess {
    // The record's poll budget.
    static void spend(HTTPRequestData& record, uint32_t totalMs) {
        LockGuard lock(record.mutex);
        record.totalRetryDelayMs = totalMs;
    }
    // Gives a record that is not queued yet the start time of another, as if both were made in one
    // tick of the clock.
    static void startWith(HTTPRequestData& record, const HTTPRequestData& other) {
        record.notBefore = other.notBefore;
    }
};

} // namespace OrvexMox
