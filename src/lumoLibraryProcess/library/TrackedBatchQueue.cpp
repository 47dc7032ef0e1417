#include "library/TrackedBatchQueue.h"

#include "http/CreatedNodeIds.h"
#include "library/LibraryImpl.h"

#include "json/JsonStringUnescaping.h"
#include <algorithm>
#include <atomic>
#include <optional>
#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

void BatchRefusals::note(const std::shared_ptr<OrvexMox::Error>& error) {
    // A discarded batch refuses nothing: its requests were never sent.
    if (!error || error->code() == kErrorChangesDiscarded) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!firstError) {
        firstError = error;
    }
}

std::shared_ptr<OrvexMox::Error> BatchRefusals::first() const {
    std::lock_guard<std::mutex> lock(mutex);
    return firstError;
}

namespace {

std::atomic<uint64_t> batchSerial{0};

// "$<digits>.id": what the service takes, anywhere in a batch, for the id an earlier entry made.
bool readsAsBackReference(const std::string& text) {
    constexpr std::size_t kEnd = 3;
    if (text.size() < kEnd + 2 || text.front() != '$' || text.compare(text.size() - kEnd, kEnd, ".id") != 0) {
        return false;
    }
    return std::all_of(text.begin() + 1, text.end() - kEnd, [](char c) { return c >= '0' && c <= '9'; });
}

// Whether a string of the body (as the service reads it, escapes resolved) or a segment of the path reads
// as a back-reference. Checked before the batch puts its own back-references in.
bool holdsBackReferenceText(const std::string& path, const std::string& body) {
    bool found = false;
    auto check = [&found](const std::string& text) -> std::optional<std::string> {
        if (!found && text.find('$') != std::string::npos) {
            try {
                found = readsAsBackReference(hasJsonEscapes(text) ? unescapeJsonString(text) : text);
            } catch (...) {
                // Text the service cannot read either is not the batch's to judge.
            }
        }
        return std::nullopt;
    };
    if (path.find('$') != std::string::npos) {
        pathWithIdsReplaced(path, check);
    }
    if (body.find('$') != std::string::npos) {
        bodyWithIdsReplaced(body, check);
    }
    return found;
}

} // namespace

TrackedBatchQueue::TrackedBatchQueue(std::shared_ptr<HTTPRequestQueue> batchQueue, const void* library)
    : batch(std::move(batchQueue))
    , owner(library)
    , idSuffix(CreatedNodeIds::marker() + std::to_string(++batchSerial)) {}

std::string TrackedBatchQueue::idForCreatedNode() {
    if (!creating.empty()) {
        // The node given the last id never had its request collected: the service never makes it, and
        // the next request's answer must not name it.
        CreatedNodeIds::shared().settle(
            std::exchange(creating, std::string()),
            RapidJsonOrError(RapidJsonOrErrorImpl::fromError(predefinedError(kErrorLogicalError))));
    }
    std::string reference = makeBackReferenceId("$", batch->pendingRequestCount(), ".id");
    // Numbered apart from the position: requests taken back free a position, not the id of the node
    // whose request stood there, which may still be on its way out of the tree.
    std::string id = reference + idSuffix + "." + std::to_string(++givenIds);
    backReferences.emplace(id, std::move(reference));
    CreatedNodeIds::shared().expect(id, owner);
    creating = id;
    return id;
}

void TrackedBatchQueue::addRequest(std::shared_ptr<HTTPRequestData> request, bool toBack) {
    Handler handler = [refusals = noted, own = request->handler(),
                       created = std::exchange(creating, std::string())](RapidJsonOrError answer) {
        // Before anything the answer starts: requests that name the node may go once it is known.
        if (!created.empty()) {
            CreatedNodeIds::shared().settle(created, answer);
        }
        if (!answer.isValid()) {
            refusals->note(answer.error());
        }
        if (own) {
            own(std::move(answer));
        }
    };
    std::string path = std::move(request->path());
    std::string body = request->body();
    if (holdsBackReferenceText(path, body)) {
        // The service would put an earlier entry's id in its place. The entry goes as a harmless read,
        // so that the positions of the entries after it stay, and its handler hears of the refusal when
        // the batch is answered, as it would of one the service made.
        handler = [handler](RapidJsonOrError answer) {
            handler(answer.isValid()
                        ? RapidJsonOrError(RapidJsonOrErrorImpl::fromError(createErrorWithMessage(
                              kErrorInvalidArgument,
                              "A text that reads as a back-reference cannot be sent in a batch", nullptr)))
                        : std::move(answer));
        };
        batch->addRequest(HTTPRequestData::makeGet(std::string(), std::move(handler)), toBack);
        return;
    }
    if (!backReferences.empty()) {
        auto reference = [this](const std::string& id) -> std::optional<std::string> {
            auto found = backReferences.find(id);
            return found == backReferences.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        if (path.find(idSuffix) != std::string::npos) {
            path = pathWithIdsReplaced(path, reference);
        }
        if (body.find(idSuffix) != std::string::npos) {
            body = bodyWithIdsReplaced(body, reference);
        }
    }
    batch->addRequest(std::make_shared<HTTPRequestData>(request->method(), std::move(path), std::move(body),
                                                        std::move(handler), request->error()),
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
