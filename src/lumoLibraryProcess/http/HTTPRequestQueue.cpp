/*
 * Common part of the request queues: it holds the waiting requests in order, lets a caller copy
 * out or take back a stretch of them, and answers whatever is left with a cancel error on
 * destruction.
 */
#include "http/HTTPRequestQueue.h"

#include <OrvexMox/Logging.h>
#include <algorithm>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {} // namespace

RequestQueueLibrary::~RequestQueueLibrary() = default;

uint64_t HTTPRequestQueue::pendingRequestCount() const {
    return 0;
}

std::vector<std::shared_ptr<HTTPRequestData>> HTTPRequestQueue::requestsFrom(uint64_t position) const {
    // With three requests, position 1 gives the last two and position 3 gives none; a larger one
    // would move the iterator past the end.
    if (position >= requests.size()) {
        return {};
    }
    return {requests.begin() + static_cast<std::ptrdiff_t>(position), requests.end()};
}

void HTTPRequestQueue::withdrawRequests(const std::vector<std::shared_ptr<HTTPRequestData>>& withdrawn) {
    // Matched by pointer, not by content.
    std::erase_if(requests, [&](const auto& request) {
        return std::find(withdrawn.begin(), withdrawn.end(), request) != withdrawn.end();
    });
}

HTTPRequestQueue::~HTTPRequestQueue() {
    // Handlers run during this loop, so it walks a local list instead of the member.
    auto waiting = std::move(requests);
    requests.clear();
    for (const auto& request : waiting) {
        dropRequest(request);
    }
}

void HTTPRequestQueue::dropRequest(const std::shared_ptr<HTTPRequestData>& request) {
    if (!request) {
        return;
    }
    // A caller that waits on the reply must not wait for ever.
    try {
        getTask(request, createError(kErrorHTTPRequestCanceled, nullptr))();
    } catch (...) {
        MOX_LOG("lumo.requestQueue", OrvexMox::MOX_LOG_LEVEL_ERROR, "the handler of a dropped request threw");
    }
}

} // namespace _orvexLumoLib
