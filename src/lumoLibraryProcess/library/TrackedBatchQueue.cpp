#include "library/TrackedBatchQueue.h"

#include "library/LibraryImpl.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <orvexLumoLib/Error.h>
#include <random>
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

// Drawn once per process, so that the ids of created nodes cannot be guessed from outside.
const std::string& processToken() {
    static const std::string token = [] {
        std::random_device source;
        const uint64_t value = (uint64_t(source()) << 32) ^ source();
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
        return std::string(text);
    }();
    return token;
}

std::atomic<uint64_t> batchSerial{0};

std::string withBackReferences(const std::string& text, const std::map<std::string, std::string>& references,
                               std::size_t begin, std::size_t end) {
    const auto found = references.find(text.substr(begin, end - begin));
    return found != references.end() ? found->second : text.substr(begin, end - begin);
}

// Every path segment that is a given id becomes its back-reference; the query stays as it is.
std::string pathWithBackReferences(const std::string& path,
                                   const std::map<std::string, std::string>& references) {
    const std::size_t query = std::min(path.find('?'), path.size());
    std::string result;
    std::size_t start = 0;
    while (start <= query) {
        const std::size_t slash = std::min(path.find('/', start), query);
        result += withBackReferences(path, references, start, slash);
        if (slash < query) {
            result += '/';
        }
        start = slash + 1;
    }
    return result + path.substr(query);
}

// Every JSON string, member names included, that is a given id becomes its back-reference. The given
// ids hold no character a JSON string escapes, so the raw text between the quotes is compared. A lexical
// scan: the body's nesting does not matter.
std::string bodyWithBackReferences(const std::string& body,
                                   const std::map<std::string, std::string>& references) {
    std::string result;
    result.reserve(body.size());
    std::size_t at = 0;
    while (at < body.size()) {
        if (body[at] != '"') {
            result += body[at++];
            continue;
        }
        std::size_t close = at + 1;
        while (close < body.size() && body[close] != '"') {
            close += body[close] == '\\' ? 2 : 1;
        }
        if (close >= body.size()) {
            result.append(body, at, std::string::npos);
            break;
        }
        result += '"';
        result += withBackReferences(body, references, at + 1, close);
        result += '"';
        at = close + 1;
    }
    return result;
}

} // namespace

TrackedBatchQueue::TrackedBatchQueue(std::shared_ptr<HTTPRequestQueue> batchQueue)
    : batch(std::move(batchQueue))
    , idSuffix("~" + processToken() + "-" + std::to_string(++batchSerial)) {}

std::string TrackedBatchQueue::idForCreatedNode() {
    std::string reference = makeBackReferenceId("$", batch->pendingRequestCount(), ".id");
    // Numbered apart from the position: requests taken back free a position, not the id of the node
    // whose request stood there, which may still be on its way out of the tree.
    std::string id = reference + idSuffix + "." + std::to_string(++givenIds);
    backReferences.emplace(id, std::move(reference));
    return id;
}

void TrackedBatchQueue::addRequest(std::shared_ptr<HTTPRequestData> request, bool toBack) {
    auto handler = [refusals = noted, own = request->handler()](RapidJsonOrError answer) {
        if (!answer.isValid()) {
            refusals->note(answer.error());
        }
        if (own) {
            own(std::move(answer));
        }
    };
    std::string path = std::move(request->path());
    std::string body = request->body();
    if (!backReferences.empty()) {
        if (path.find(idSuffix) != std::string::npos) {
            path = pathWithBackReferences(path, backReferences);
        }
        if (body.find(idSuffix) != std::string::npos) {
            body = bodyWithBackReferences(body, backReferences);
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
