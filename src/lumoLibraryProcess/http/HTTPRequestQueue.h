#pragma once

// Where a library's back-end requests go: a simple queue sends them one at a time, a batch queue
// collects them into one request; and what such a queue reads of the library it serves.

#include "http/HTTPRequestData.h"
#include "queues/EnhancedTaskQueue.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace OrvexMox {
class HTTPSession;
}

namespace _orvexLumoLib {

// What a request queue needs of its library and of the manager's shared state; the library object
// provides it. Every call is made on the main task queue.
class RequestQueueLibrary {
public:
    virtual ~RequestQueueLibrary();
    // The key of the library's tree node.
    virtual std::string requestQueueLibraryId() const = 0;
    virtual EnhancedTaskQueue requestQueueMainQueue() const = 0;
    virtual EnhancedTaskQueue requestQueueBackgroundQueue() const = 0;
    // The manager's shared state is marked shut.
    virtual bool isManagerShut() const = 0;
    // The session to the library service; empty when none is set or it was made with an error.
    virtual std::shared_ptr<OrvexMox::HTTPSession> serviceSession() const = 0;
};

class HTTPRequestQueue {
public:
    using Handler = HTTPRequestData::Handler;

    virtual void addRequest(std::shared_ptr<HTTPRequestData> request, bool toBack) = 0;
    virtual void setTrailingRequest(std::shared_ptr<HTTPRequestData> request) = 0;
    virtual std::shared_ptr<HTTPRequestQueue> startBatching(std::shared_ptr<HTTPRequestQueue> queue) = 0;
    virtual std::shared_ptr<HTTPRequestQueue> endBatching(Handler handler) = 0;
    virtual std::shared_ptr<HTTPRequestQueue> discardBatching(Handler handler) = 0;
    virtual uint64_t pendingRequestCount() const;
    // The requests collected from `position` on, in order: what one caller has just put in.
    virtual std::vector<std::shared_ptr<HTTPRequestData>> requestsFrom(uint64_t position) const;
    // Takes the given requests out again, unsent and unanswered; the others keep their order. The caller
    // answers them.
    virtual void withdrawRequests(const std::vector<std::shared_ptr<HTTPRequestData>>& withdrawn);
    // Requests still waiting are not sent: each handler learns so, once, with error 22.
    virtual ~HTTPRequestQueue();

protected:
    // Tells a request that it will not be sent; its handler runs once, with error 22.
    static void dropRequest(const std::shared_ptr<HTTPRequestData>& request);

    std::deque<std::shared_ptr<HTTPRequestData>> requests;
};

} // namespace _orvexLumoLib
