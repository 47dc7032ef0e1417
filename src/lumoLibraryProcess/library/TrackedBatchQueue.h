#pragma once

// A library's batching request queue that remembers the first request the service refused, so that
// whoever sends the batch can report that refusal rather than the batch's success. Everything else is
// the batching queue's own. Main queue, save `firstRefusal`, which any thread may read.

#include "http/HTTPRequestQueue.h"

#include <memory>
#include <mutex>

namespace _orvexLumoLib {

class TrackedBatchQueue final : public HTTPRequestQueue {
public:
    // The first refusal of one batch: written where the batch's answer arrives, read after it.
    class Refusals {
    public:
        void note(const std::shared_ptr<OrvexMox::Error>& error);
        std::shared_ptr<OrvexMox::Error> first() const;

    private:
        mutable std::mutex mutex;
        std::shared_ptr<OrvexMox::Error> firstError;
    };

    explicit TrackedBatchQueue(std::shared_ptr<HTTPRequestQueue> batch);

    // The request joins the batch with a handler that notes a refusal before the request's own runs.
    void addRequest(std::shared_ptr<HTTPRequestData> request, bool toBack) override;
    void setTrailingRequest(std::shared_ptr<HTTPRequestData> request) override;
    std::shared_ptr<HTTPRequestQueue> startBatching(std::shared_ptr<HTTPRequestQueue> queue) override;
    std::shared_ptr<HTTPRequestQueue> endBatching(Handler handler) override;
    std::shared_ptr<HTTPRequestQueue> discardBatching(Handler handler) override;
    uint64_t pendingRequestCount() const override;
    std::vector<std::shared_ptr<HTTPRequestData>> requestsFrom(uint64_t position) const override;
    void withdrawRequests(const std::vector<std::shared_ptr<HTTPRequestData>>& withdrawn) override;

    const std::shared_ptr<Refusals>& refusals() const { return noted; }

private:
    std::shared_ptr<HTTPRequestQueue> batch;
    std::shared_ptr<Refusals> noted = std::make_shared<Refusals>();
};

} // namespace _orvexLumoLib
