/*
 * Gathers requests in order and hands them to the parent queue in one of two ways. endBatching
 * appends a GET for the library, writes everything into one PATCH and gives that PATCH a
 * dispatcher that splits the reply. discardBatching sends none of the collected requests: it
 * queues an error-only record that fails their handlers, then a GET. Position is the only link
 * between a request and its answer, so the collected list, the JSON array and the handler list
 * must keep the same order.
 */
#include "http/BatchHTTPRequestQueue.h"

#include "json/JsonHttpChecks.h"
#include <OrvexMox/Logging.h>
#include <orvexLumoLib/Error.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace _orvexLumoLib {

namespace {

constexpr char kLogDomain[] = "lumo.requestQueue";

RapidJsonOrError holding(const std::shared_ptr<OrvexMox::Error>& error) {
    return RapidJsonOrError(RapidJsonOrErrorImpl::fromError(error));
}

// Gives handler i element i of the reply. Each handler runs exactly once: one whose element is
// missing (a short or non-array reply) gets error 23, one whose request the service refused gets the
// error of that refusal, and once a handler throws, the handlers after it get what it threw.
void dispatchBatchReply(const std::vector<HTTPRequestData::Handler>& handlers,
                        const RapidJsonOrError& reply) {
    const bool valid = reply.isValid();
    // Null both for an error reply and for a valid reply that is not an array; `valid` tells the
    // two apart below.
    const RapidJsonOrError::Value* array = valid && reply.value().IsArray() ? &reply.value() : nullptr;
    std::shared_ptr<OrvexMox::Error> thrown;
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        RapidJsonOrError answer = reply;
        // Tested first, so a thrown error outranks the reply: if the whole batch failed and
        // handler 0 throws, handler 1 gets what was thrown, not the batch's error.
        if (thrown) {
            answer = holding(thrown);
        } else if (!valid) {
            answer = holding(reply.error());
        } else if (array && i < array->Size()) {
            const auto& entry = (*array)[i];
            if (auto refused = refusedBatchEntryError(entry)) {
                answer = holding(refused);
            } else {
                // The element lies inside the reply's document, so the answer is built from the
                // document together with the pointer into it.
                answer =
                    RapidJsonOrError(RapidJsonOrErrorImpl::fromDocumentAndValue(reply.document(), &entry));
            }
        } else {
            // With three handlers and a two-element array, i = 2 fails the size test and ends
            // here.
            answer = holding(createErrorWithMessage(
                kErrorUnexpectedHTTPResponse, "The batch reply holds no answer for this request", nullptr));
        }
        try {
            // A request without a handler still uses up its position, so the later handlers keep
            // their own elements.
            if (handlers[i]) {
                handlers[i](answer);
            }
        } catch (const std::shared_ptr<OrvexMox::Error>& error) {
            MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR, "a batch handler threw " << error);
            thrown = error;
        } catch (...) {
            MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR, "a batch handler threw");
            // `thrown` also serves as the flag for the handlers that follow, so an exception that
            // carries no library error is replaced by the shared error of code 0.
            thrown = predefinedError(kErrorNone);
        }
    }
}

} // namespace

BatchHTTPRequestQueue::BatchHTTPRequestQueue(std::shared_ptr<HTTPRequestQueue> parentQueue)
    : parent(std::move(parentQueue)) {}

void BatchHTTPRequestQueue::addRequest(std::shared_ptr<HTTPRequestData> request, bool) {
    requests.push_back(std::move(request));
}

void BatchHTTPRequestQueue::setTrailingRequest(std::shared_ptr<HTTPRequestData> request) {
    dropRequest(request);
}

std::shared_ptr<HTTPRequestQueue> BatchHTTPRequestQueue::startBatching(std::shared_ptr<HTTPRequestQueue>) {
    return nullptr;
}

uint64_t BatchHTTPRequestQueue::pendingRequestCount() const {
    return requests.size();
}

// A PATCH of "/nodes/5" with the body {"a":1} becomes
// [{"method":"PATCH","path":"nodes/5","body":{"a":1}}].
std::string BatchHTTPRequestQueue::batchBody(const std::vector<std::shared_ptr<HTTPRequestData>>& collected) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const auto& request : collected) {
        const std::string method = methodText(request->method());
        const std::string path = pathWithoutLeadingSlash(request->path());
        writer.StartObject();
        writer.Key("method");
        writer.String(method.data(), static_cast<rapidjson::SizeType>(method.size()));
        writer.Key("path");
        writer.String(path.data(), static_cast<rapidjson::SizeType>(path.size()));
        // An empty body leaves the member out; a key with no value after it would break the JSON.
        if (!request->body().empty()) {
            writer.Key("body");
            // The text goes in unparsed and unescaped, so a body must already be well-formed JSON,
            // or the whole batch becomes unreadable.
            writer.RawValue(request->body().data(), request->body().size(), rapidjson::kObjectType);
        }
        writer.EndObject();
    }
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::shared_ptr<HTTPRequestQueue> BatchHTTPRequestQueue::endBatching(Handler handler) {
    // With nothing collected no PATCH is sent; the refetch alone goes to the parent.
    if (requests.empty()) {
        parent->addRequest(HTTPRequestData::makeGet(std::string(), std::move(handler)), true);
        return parent;
    }
    // Moves the pointers out; clear() then removes the emptied elements, so pendingRequestCount is
    // 0 before the parent is called.
    std::vector<std::shared_ptr<HTTPRequestData>> collected(std::make_move_iterator(requests.begin()),
                                                            std::make_move_iterator(requests.end()));
    requests.clear();
    // Added last, so that its element follows those of all the changes and `handler` is the last
    // one dispatched.
    collected.push_back(HTTPRequestData::makeGet(std::string(), handler));

    std::vector<Handler> handlers;
    handlers.reserve(collected.size());
    for (const auto& request : collected) {
        handlers.push_back(request->handler());
    }
    // The body does not use the captured `parent`; the capture keeps the parent queue alive for as
    // long as the dispatcher exists.
    auto dispatcher = [handlers = std::move(handlers), parent = parent](RapidJsonOrError reply) {
        dispatchBatchReply(handlers, reply);
    };
    parent->addRequest(HTTPRequestData::makePatch(std::string(), batchBody(collected), std::move(dispatcher)),
                       true);
    return parent;
}

std::shared_ptr<HTTPRequestQueue> BatchHTTPRequestQueue::discardBatching(Handler handler) {
    std::vector<Handler> handlers;
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        handlers.push_back((*it)->handler());
    }
    requests.clear();
    const auto discarded = holding(createError(kErrorChangesDiscarded, nullptr));
    // Each handler has its own try block, so one that throws neither stops the others nor changes
    // the error they get, unlike in dispatchBatchReply.
    auto dispatcher = [handlers = std::move(handlers), discarded](RapidJsonOrError) {
        for (const auto& each : handlers) {
            try {
                if (each) {
                    each(discarded);
                }
            } catch (...) {
                MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR, "a discarded request's handler threw");
            }
        }
    };
    // The handlers are not called from here but when the parent delivers this record. Both records
    // go to the back, the failures ahead of the refetch.
    parent->addRequest(HTTPRequestData::makeErrorOnly(std::move(dispatcher), discarded.error()), true);
    parent->addRequest(HTTPRequestData::makeGet(std::string(), std::move(handler)), true);
    return parent;
}

} // namespace _orvexLumoLib
