#include "library/LibraryImpl.h"

#include "http/SimpleHTTPRequestQueue.h"
#include "manager/SharedData.h"
#include "representation/RepresentationJsonText.h"

#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONValue.h>
#include <utility>

namespace _orvexLumoLib {

namespace {

// What the library's request queue reads of the library and of the manager's shared state. The
// library owns it, so the queue's weak reference to it expires with the library.
class LibraryRequestQueueSource final : public RequestQueueLibrary {
public:
    explicit LibraryRequestQueueSource(const LibraryImpl& owner)
        : library(owner) {}

    std::string requestQueueLibraryId() const override { return library._storedId(); }
    EnhancedTaskQueue requestQueueMainQueue() const override { return library.sharedData->mainQueue; }
    EnhancedTaskQueue requestQueueBackgroundQueue() const override {
        return library.sharedData->backgroundQueue;
    }
    bool isManagerShut() const override { return library.sharedData->shut; }
    std::shared_ptr<OrvexMox::HTTPSession> serviceSession() const override {
        auto session = library.sharedData->serviceSession();
        return session.isValid() ? session.value() : nullptr;
    }

private:
    const LibraryImpl& library;
};

} // namespace

LibraryImpl::LibraryImpl(std::shared_ptr<SharedData> data, const std::string& id, const std::string& name,
                         int64_t createdDate, int64_t modifiedDate, eCollaborationType collaborationType,
                         bool isReadOnly, bool notOnBackEnd, bool isPublic)
    : LibraryInternal(std::move(data), id, name, createdDate, modifiedDate, collaborationType, isReadOnly,
                      notOnBackEnd, isPublic) {}

LibraryImpl::~LibraryImpl() = default;

std::shared_ptr<const LibraryInternal> LibraryImpl::_sharedSelf() const {
    return shared_from_this();
}

std::shared_ptr<LibraryInternal> LibraryImpl::_sharedSelf() {
    return shared_from_this();
}

std::shared_ptr<HTTPRequestQueue> LibraryImpl::_requestQueue() {
    if (!requestQueue) {
        requestQueue = _simpleRequestQueue();
    }
    return requestQueue;
}

std::shared_ptr<HTTPRequestQueue> LibraryImpl::_simpleRequestQueue() {
    if (!simpleRequestQueue) {
        requestQueueSource = std::make_shared<LibraryRequestQueueSource>(*this);
        simpleRequestQueue = SimpleHTTPRequestQueue::create(requestQueueSource);
    }
    return simpleRequestQueue;
}

std::string LibraryImpl::toJson() const {
    std::string text =
        "{\"name\":\"" + escapeJsonString(nodeName.data(), nodeName.size()) + "\",\"custom_data\":{";
    bool first = true;
    for (const auto& [key, value] : nodeCustomData) {
        if (!first) {
            text += ',';
        }
        first = false;
        text +=
            '"' + escapeJsonString(key.data(), key.size()) + "\":" + OrvexMox::serializeJSON(value.impl());
    }
    return text + "}}";
}

std::string makeBackReferenceId(const char* prefix, uint64_t number, const char* suffix) {
    return prefix + std::to_string(number) + suffix;
}

} // namespace _orvexLumoLib
