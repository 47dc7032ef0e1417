#pragma once

// Sends a library's requests one at a time, in order, through the service session, and hands each
// reply, parsed as JSON, to its handler on the session's completion thread. One trailing request
// (the library's refetch of itself) goes only when nothing else waits. Used on the main task queue.

#include "http/HTTPRequestQueue.h"

#include <memory>
#include <string>

namespace _orvexLumoLib {

class SimpleHTTPRequestQueue : public HTTPRequestQueue,
                               public std::enable_shared_from_this<SimpleHTTPRequestQueue> {
public:
    static std::shared_ptr<SimpleHTTPRequestQueue>
    create(const std::shared_ptr<RequestQueueLibrary>& library);

    // Resolves the request's path against the library; `toBack` false puts it before every waiting
    // request (never before the one on its way).
    void addRequest(std::shared_ptr<HTTPRequestData> request, bool toBack) override;
    // Replaces a trailing request that still waits; that one is dropped (error 22).
    void setTrailingRequest(std::shared_ptr<HTTPRequestData> request) override;
    // A batch queue over this queue; a waiting trailing request is dropped (error 22).
    std::shared_ptr<HTTPRequestQueue> startBatching(std::shared_ptr<HTTPRequestQueue> queue) override;
    // No batch is open here: an empty handle, the handler is not called.
    std::shared_ptr<HTTPRequestQueue> endBatching(Handler handler) override;
    std::shared_ptr<HTTPRequestQueue> discardBatching(Handler handler) override;

    ~SimpleHTTPRequestQueue() override;

    SimpleHTTPRequestQueue(const std::shared_ptr<RequestQueueLibrary>& library, EnhancedTaskQueue mainQueue,
                           EnhancedTaskQueue backgroundQueue);

private:
    void invokeNextRequest();
    void postNextRequest();
    void failWithoutSending(const std::shared_ptr<HTTPRequestData>& request,
                            const std::shared_ptr<OrvexMox::Error>& error);

    bool busy = false;
    std::weak_ptr<RequestQueueLibrary> library;
    const EnhancedTaskQueue mainQueue;
    const EnhancedTaskQueue backgroundQueue;
    const std::string libraryId;
    std::shared_ptr<HTTPRequestData> trailingRequest;
};

// Why a request cannot be sent now: a fail flag and the error (none for an ErrorOnly request, which
// reports its own).
std::pair<bool, std::shared_ptr<OrvexMox::Error>>
checkBeforeSending(const HTTPRequestData& request, const std::shared_ptr<RequestQueueLibrary>& library);

} // namespace _orvexLumoLib
