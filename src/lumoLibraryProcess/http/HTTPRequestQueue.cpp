#include "http/HTTPRequestQueue.h"

#include <OrvexMox/Logging.h>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {} // namespace

RequestQueueLibrary::~RequestQueueLibrary() = default;

uint64_t HTTPRequestQueue::pendingRequestCount() const {
    return 0;
}

HTTPRequestQueue::~HTTPRequestQueue() {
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
