/*
 * Sends a library's requests one after another. Adding a request starts the chain if it is idle;
 * each answer or failure then posts the next step to the main queue, until nothing waits and busy
 * is cleared. The trailing request is a single slot that is served only when the ordinary list is
 * empty. Since busy and the lists have no lock here, requests must be added on the main queue too.
 * Work in flight holds a shared pointer to the queue, so the queue outlives it.
 */
#include "http/SimpleHTTPRequestQueue.h"

#include "http/BatchHTTPRequestQueue.h"
#include "http/CreatedNodeIds.h"
#include "queues/BlockingWaitCheck.h"

#include "json/JsonHttpChecks.h"
#include <OrvexMox/HTTPSession.h>
#include <OrvexMox/Logging.h>
#include <atomic>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

constexpr char kLogDomain[] = "lumo.requestQueue";
constexpr char kJsonContentType[] = "application/json";

RapidJsonOrError holding(const std::shared_ptr<OrvexMox::Error>& error) {
    return RapidJsonOrError(RapidJsonOrErrorImpl::fromError(error));
}

// Turns the three outcomes of a transfer into one value: a transport error is wrapped as a
// connection error, a missing response becomes one as well, and an SDK error thrown by the status
// check or the parser is held as it is.
RapidJsonOrError replyOf(const std::shared_ptr<OrvexMox::HTTPRequest>& request,
                         const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                         const std::shared_ptr<OrvexMox::Error>& error) {
    if (error) {
        return holding(createError(kErrorHTTPConnectionError, error));
    }
    if (!response) {
        return holding(createErrorWithMessage(kErrorHTTPConnectionError, "response is null", nullptr));
    }
    try {
        checkHTTPResponse(request, response);
        return parseHTTPResponseJson(response);
    } catch (const std::shared_ptr<OrvexMox::Error>& thrown) {
        return holding(thrown);
    }
}

} // namespace

std::shared_ptr<SimpleHTTPRequestQueue>
SimpleHTTPRequestQueue::create(const std::shared_ptr<RequestQueueLibrary>& library) {
    // The queue must be owned by a shared pointer, since its steps call shared_from_this.
    return std::make_shared<SimpleHTTPRequestQueue>(library, library->requestQueueMainQueue(),
                                                    library->requestQueueBackgroundQueue());
}

// The owner must not be null. Only a weak reference to it is kept, so the queue does not prolong
// the library's life; the id is copied because paths and log lines need it without the library.
SimpleHTTPRequestQueue::SimpleHTTPRequestQueue(const std::shared_ptr<RequestQueueLibrary>& owner,
                                               EnhancedTaskQueue ownerMainQueue,
                                               EnhancedTaskQueue ownerBackgroundQueue)
    : library(owner)
    , mainQueue(std::move(ownerMainQueue))
    , backgroundQueue(std::move(ownerBackgroundQueue))
    , libraryId(owner->requestQueueLibraryId()) {}

SimpleHTTPRequestQueue::~SimpleHTTPRequestQueue() {
    // Answered before the waiting requests, which the base destructor handles afterwards.
    dropRequest(std::exchange(trailingRequest, nullptr));
}

void SimpleHTTPRequestQueue::addRequest(std::shared_ptr<HTTPRequestData> request, bool toBack) {
    resolveRequestPath(*request, libraryId);
    if (toBack) {
        requests.push_back(std::move(request));
    } else {
        requests.push_front(std::move(request));
    }
    // While busy, the request only waits; the running step will reach it.
    if (!busy) {
        invokeNextRequest();
    }
}

void SimpleHTTPRequestQueue::setTrailingRequest(std::shared_ptr<HTTPRequestData> request) {
    resolveRequestPath(*request, libraryId);
    // The new request is in the slot before the old one's handler runs, so a handler that looks at
    // the queue finds it already updated.
    dropRequest(std::exchange(trailingRequest, std::move(request)));
    if (!busy) {
        invokeNextRequest();
    }
}

// The pending trailing request is cancelled, not carried into the batch. The batch queue gets a
// shared pointer to this queue.
std::shared_ptr<HTTPRequestQueue> SimpleHTTPRequestQueue::startBatching(std::shared_ptr<HTTPRequestQueue>) {
    dropRequest(std::exchange(trailingRequest, nullptr));
    return std::make_shared<BatchHTTPRequestQueue>(shared_from_this());
}

// There is no batch to end here, so null is returned and the handler is not called.
std::shared_ptr<HTTPRequestQueue> SimpleHTTPRequestQueue::endBatching(Handler) {
    return nullptr;
}

std::shared_ptr<HTTPRequestQueue> SimpleHTTPRequestQueue::discardBatching(Handler) {
    return nullptr;
}

// The first value says that the request must not be sent, the second why. The error is null for
// ErrorOnly, which is never sent, whatever the state of the library. The null test has to come
// before the calls on the library.
std::pair<bool, std::shared_ptr<OrvexMox::Error>>
checkBeforeSending(const HTTPRequestData& request, const std::shared_ptr<RequestQueueLibrary>& library) {
    if (request.method() == HTTPMethod::ErrorOnly) {
        return {true, nullptr};
    }
    if (!library) {
        return {true, predefinedError(kErrorComponentDeleted)};
    }
    if (library->isManagerShut()) {
        return {true, predefinedError(kErrorManagerShut)};
    }
    if (!library->serviceSession()) {
        return {true, predefinedError(kErrorManagerNotInitialized)};
    }
    return {false, nullptr};
}

void SimpleHTTPRequestQueue::postNextRequest() {
    auto self = shared_from_this();
    if (!mainQueue.enqueue([self] { self->invokeNextRequest(); })) {
        MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR,
                "the main queue refused the next request of library " << libraryId);
    }
}

void SimpleHTTPRequestQueue::failWithoutSending(const std::shared_ptr<HTTPRequestData>& request,
                                                const std::shared_ptr<OrvexMox::Error>& error) {
    // The handler runs here, before the next request is looked at.
    try {
        // busy is still true here, so a request that the handler adds is queued and does not start
        // a second chain.
        getTask(request, error)();
    } catch (...) {
        MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR, "a request handler threw");
    }
    postNextRequest();
}

void SimpleHTTPRequestQueue::invokeNextRequest() {
    // The only place where the chain ends; the next add or trailing request starts it again.
    if (requests.empty() && !trailingRequest) {
        busy = false;
        return;
    }
    busy = true;
    std::shared_ptr<HTTPRequestData> request;
    if (!requests.empty()) {
        request = std::move(requests.front());
        requests.pop_front();
    } else {
        request = std::exchange(trailingRequest, nullptr);
    }

    // Keeps the library alive for the rest of this step. Past the check below it is known not to
    // be null.
    const auto owner = library.lock();
    const auto [fails, error] = checkBeforeSending(*request, owner);
    if (fails) {
        failWithoutSending(request, error);
        return;
    }

    // A request built from a node of a batch sent earlier names the node by its private id.
    if (request->path().find(CreatedNodeIds::marker()) != std::string::npos ||
        request->body().find(CreatedNodeIds::marker()) != std::string::npos) {
        auto resolution = CreatedNodeIds::shared().resolve(*request);
        if (!resolution.waitingFor.empty()) {
            // Held, and the queue with it, until the answer that creates the node is in.
            requests.push_front(std::move(request));
            // The request is back at the front and busy stays true, so later additions cannot
            // start sending. Once settled, the step runs again from the top, including the check
            // of the library.
            auto self = shared_from_this();
            CreatedNodeIds::shared().whenSettled(resolution.waitingFor, [self] { self->postNextRequest(); });
            return;
        }
        if (resolution.failure) {
            failWithoutSending(request, resolution.failure);
            return;
        }
    }

    const auto session = owner->serviceSession();
    // A request that cannot be made or started is answered with that failure, so that the queue goes
    // on. The flag keeps it to one answer when the completion ran before the throw.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto self = shared_from_this();
    try {
        auto httpRequest = session->createRequest(methodText(request->method()), request->path());
        if (!httpRequest) {
            throw createErrorWithMessage(kErrorHTTPConnectionError, "No HTTP request could be made", nullptr);
        }
        // A request without a body gets neither data nor a content type.
        if (!request->body().empty()) {
            httpRequest->setData(request->body(), std::string(kJsonContentType));
        }
        httpRequest->invoke(
            [httpRequest, handler = request->handler(), self,
             answered](const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                       const std::shared_ptr<OrvexMox::Error>& failure) {
                // Whoever sets the flag first answers the request and also posts the next step, so
                // one request cannot advance the queue twice.
                if (answered->exchange(true)) {
                    return;
                }
                HttpCompletionScope answering;
                // The handler runs once; an error it throws is logged, not handed back to it.
                try {
                    if (handler) {
                        handler(replyOf(httpRequest, response, failure));
                    }
                } catch (const std::shared_ptr<OrvexMox::Error>& thrown) {
                    MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR, "a request handler threw " << thrown);
                } catch (...) {
                    MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR, "a request handler threw");
                }
                self->postNextRequest();
            },
            nullptr);
    } catch (...) {
        const auto unmade = unmadeRequestError();
        // If the completion has already answered, the exception is dropped here, since the queue
        // has moved on.
        if (!answered->exchange(true)) {
            MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR,
                    "a request of library " << libraryId << " could not be sent: " << unmade);
            failWithoutSending(request, unmade);
        }
    }
}

} // namespace _orvexLumoLib
