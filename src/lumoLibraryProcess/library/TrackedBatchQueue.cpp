#include "library/TrackedBatchQueue.h"

#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

void TrackedBatchQueue::Refusals::note(const std::shared_ptr<OrvexMox::Error>& error) {
    // A discarded batch refuses nothing: its requests were never sent.
    if (!error || error->code() == kErrorChangesDiscarded) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!firstError) {
        firstError = error;
    }
}

std::shared_ptr<OrvexMox::Error> TrackedBatchQueue::Refusals::first() const {
    std::lock_guard<std::mutex> lock(mutex);
    return firstError;
}

TrackedBatchQueue::TrackedBatchQueue(std::shared_ptr<HTTPRequestQueue> batchQueue)
    : batch(std::move(batchQueue)) {}

void TrackedBatchQueue::addRequest(std::shared_ptr<HTTPRequestData> request, bool toBack) {
    auto handler = [refusals = noted, own = request->handler()](RapidJsonOrError answer) {
        if (!answer.isValid()) {
            refusals->note(answer.error());
        }
        if (own) {
            own(std::move(answer));
        }
    };
    batch->addRequest(std::make_shared<HTTPRequestData>(request->method(), std::move(request->path()),
                                                        request->body(), std::move(handler),
                                                        request->error()),
                      toBack);
}

void TrackedBatchQueue::setTrailingRequest(std::shared_ptr<HTTPRequestData> request) {
    batch->setTrailingRequest(std::move(request));
}

std::shared_ptr<HTTPRequestQueue> TrackedBatchQueue::startBatching(std::shared_ptr<HTTPRequestQueue>) {
    return nullptr;
}

std::shared_ptr<HTTPRequestQueue> TrackedBatchQueue::endBatching(Handler handler) {
    return batch->endBatching(std::move(handler));
}

std::shared_ptr<HTTPRequestQueue> TrackedBatchQueue::discardBatching(Handler handler) {
    return batch->discardBatching(std::move(handler));
}

uint64_t TrackedBatchQueue::pendingRequestCount() const {
    return batch->pendingRequestCount();
}

std::vector<std::shared_ptr<HTTPRequestData>> TrackedBatchQueue::requestsFrom(uint64_t position) const {
    return batch->requestsFrom(position);
}

void TrackedBatchQueue::withdrawRequests(const std::vector<std::shared_ptr<HTTPRequestData>>& withdrawn) {
    batch->withdrawRequests(withdrawn);
}

} // namespace _orvexLumoLib
