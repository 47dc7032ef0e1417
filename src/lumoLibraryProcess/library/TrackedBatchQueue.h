#pragma once

// A library's batching request queue that remembers the first request the service refused, so that
// whoever sends the batch can report that refusal rather than the batch's success, and that names the
// nodes its requests create. Everything else is the batching queue's own. Main queue, save the
// refusals, which any thread may note and read.

#include "http/HTTPRequestQueue.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace _orvexLumoLib {

// The first refusal of one batch: noted where the batch's answer arrives, or on the main queue by a
// request whose answer, though accepted, could not be taken; read on the main queue after both.
class BatchRefusals {
public:
    void note(const std::shared_ptr<OrvexMox::Error>& error);
    std::shared_ptr<OrvexMox::Error> first() const;

private:
    mutable std::mutex mutex;
    std::shared_ptr<OrvexMox::Error> firstError;
};

class TrackedBatchQueue final : public HTTPRequestQueue {
public:
    using Refusals = BatchRefusals;

    // `library` owns the ids of the nodes the batch creates (see `CreatedNodeIds`).
    TrackedBatchQueue(std::shared_ptr<HTTPRequestQueue> batch, const void* library);

    // The request joins the batch with a handler that notes a refusal before the request's own runs. A
    // request whose path or body holds caller text that reads as a back-reference ("$0.id"), which the
    // service would replace, is not sent: a read stands in its place, and its handler hears code 2.
    void addRequest(std::shared_ptr<HTTPRequestData> request, bool toBack) override;
    void setTrailingRequest(std::shared_ptr<HTTPRequestData> request) override;
    std::shared_ptr<HTTPRequestQueue> startBatching(std::shared_ptr<HTTPRequestQueue> queue) override;
    std::shared_ptr<HTTPRequestQueue> endBatching(Handler handler) override;
    std::shared_ptr<HTTPRequestQueue> discardBatching(Handler handler) override;
    uint64_t pendingRequestCount() const override;
    std::vector<std::shared_ptr<HTTPRequestData>> requestsFrom(uint64_t position) const override;
    void withdrawRequests(const std::vector<std::shared_ptr<HTTPRequestData>>& withdrawn) override;

    const std::shared_ptr<Refusals>& refusals() const { return noted; }

    // The id of a node that the next request collected creates. The service knows it, inside this
    // batch, as "$n.id" (n: that request's position), which counts from 0 in every batch; the id given
    // here is unique in the process, so that nodes of batches still outstanding never meet in the
    // tree. Requests collected afterwards name the node "$n.id": in their path and wherever their body
    // holds the id as a whole string. Requests made after the batch was sent still name the id given
    // here; the queue that sends them puts the service's id in its place (see `CreatedNodeIds`).
    std::string idForCreatedNode();

private:
    std::shared_ptr<HTTPRequestQueue> batch;
    std::shared_ptr<Refusals> noted = std::make_shared<Refusals>();
    const void* owner;
    // The id given for the request about to be collected, which creates that node.
    std::string creating;
    // Ends every id this batch gives: no text a caller writes can hold it by chance.
    std::string idSuffix;
    // How many ids this batch gave.
    uint64_t givenIds = 0;
    // Each given id and the back-reference the service knows it by.
    std::map<std::string, std::string> backReferences;
};

} // namespace _orvexLumoLib
