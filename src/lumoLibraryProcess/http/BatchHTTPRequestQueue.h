#pragma once

// Collects a library's requests while a change batch is open and sends them, followed by a refetch
// of the library, as one PATCH whose body is a JSON array of {"method","path"[,"body"]} objects; the
// reply, an array with one element per object, is split among the handlers. Used on the main task
// queue, once: by endBatching or discardBatching.

#include "http/HTTPRequestQueue.h"

#include <memory>
#include <string>
#include <vector>

namespace _orvexLumoLib {

class BatchHTTPRequestQueue : public HTTPRequestQueue,
                              public std::enable_shared_from_this<BatchHTTPRequestQueue> {
public:
    explicit BatchHTTPRequestQueue(std::shared_ptr<HTTPRequestQueue> parent);

    // Appends, whatever `toBack` says; the path stays as made.
    void addRequest(std::shared_ptr<HTTPRequestData> request, bool toBack) override;
    // The end or discard of the batch refetches the library anyway: dropped (error 22).
    void setTrailingRequest(std::shared_ptr<HTTPRequestData> request) override;
    // Batches do not nest: an empty handle.
    std::shared_ptr<HTTPRequestQueue> startBatching(std::shared_ptr<HTTPRequestQueue> queue) override;
    // Sends the batch through the parent and returns the parent; `handler` gets the refetched library.
    std::shared_ptr<HTTPRequestQueue> endBatching(Handler handler) override;
    // Every collected handler gets error 58, from the last collected to the first, then the library
    // is refetched for `handler`. Returns the parent.
    std::shared_ptr<HTTPRequestQueue> discardBatching(Handler handler) override;
    // The position that the next request takes in the batch.
    uint64_t pendingRequestCount() const override;

    // The batch body of `requests`, each path without one leading "/".
    static std::string batchBody(const std::vector<std::shared_ptr<HTTPRequestData>>& requests);

private:
    const std::shared_ptr<HTTPRequestQueue> parent;
};

} // namespace _orvexLumoLib
