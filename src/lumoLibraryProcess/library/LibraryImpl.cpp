/*
 * Ties a library to its request queue and writes its JSON form. The queue is made on first use and
 * reaches back to the library through a small source object, which answers with the library's id,
 * the manager's task queues and the HTTP session. Normally the current queue and the simple queue
 * are one object; a change batch puts another in the first place while the simple one goes on
 * sending.
 */
#include "library/LibraryImpl.h"

#include "http/CreatedNodeIds.h"
#include "http/SimpleHTTPRequestQueue.h"
#include "manager/SharedData.h"
#include "representation/RepresentationJsonText.h"

#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONValue.h>
#include <utility>

namespace _orvexLumoLib {

namespace {

// What the library's request queue reads of the library and of the manager's shared state. The
// library owns it, so the queue's weak reference to it expires with the library; the queue may still
// hold it while the last share of the library goes on another thread, so it holds the library weakly
// and the shared state itself.
class LibraryRequestQueueSource final : public RequestQueueLibrary {
public:
    LibraryRequestQueueSource(const std::shared_ptr<const LibraryImpl>& owner,
                              std::shared_ptr<SharedData> data)
        : library(owner)
        , sharedData(std::move(data)) {}

    std::string requestQueueLibraryId() const override {
        // The lock holds the library while its id is copied. Once the library has gone the queue
        // gets an empty id.
        const auto owner = library.lock();
        return owner ? owner->_storedId() : std::string();
    }
    EnhancedTaskQueue requestQueueMainQueue() const override { return sharedData->mainQueue; }
    EnhancedTaskQueue requestQueueBackgroundQueue() const override { return sharedData->backgroundQueue; }
    bool isManagerShut() const override { return sharedData->shut; }
    std::shared_ptr<OrvexMox::HTTPSession> serviceSession() const override {
        // The error of a session that could not be had is dropped here; the queue sees only a null
        // pointer and must check for it.
        auto session = sharedData->serviceSession();
        return session.isValid() ? session.value() : nullptr;
    }

private:
    std::weak_ptr<const LibraryImpl> library;
    std::shared_ptr<SharedData> sharedData;
};

} // namespace

LibraryImpl::LibraryImpl(std::shared_ptr<SharedData> data, const std::string& id, const std::string& name,
                         int64_t createdDate, int64_t modifiedDate, eCollaborationType collaborationType,
                         bool isReadOnly, bool notOnBackEnd, bool isPublic)
    : LibraryInternal(std::move(data), id, name, createdDate, modifiedDate, collaborationType, isReadOnly,
                      notOnBackEnd, isPublic) {}

LibraryImpl::~LibraryImpl() {
    // The entry is found by this object's address, which a later library may be given, so it has
    // to go before the memory is released.
    CreatedNodeIds::shared().forget(this);
}

std::shared_ptr<const LibraryInternal> LibraryImpl::_sharedSelf() const {
    return shared_from_this();
}

std::shared_ptr<LibraryInternal> LibraryImpl::_sharedSelf() {
    return shared_from_this();
}

std::shared_ptr<HTTPRequestQueue> LibraryImpl::_requestQueue() {
    // Only a null pointer is filled in, so a batching queue put here by an open batch is returned
    // as it is.
    if (!requestQueue) {
        requestQueue = _simpleRequestQueue();
    }
    return requestQueue;
}

std::shared_ptr<HTTPRequestQueue> LibraryImpl::_simpleRequestQueue() {
    if (!simpleRequestQueue) {
        // shared_from_this() needs a library already held by a shared pointer, which is why the
        // queue cannot be made in the constructor. The source is kept in a member because the
        // queue refers to it only weakly.
        requestQueueSource = std::make_shared<LibraryRequestQueueSource>(shared_from_this(), sharedData);
        simpleRequestQueue = SimpleHTTPRequestQueue::create(requestQueueSource);
    }
    return simpleRequestQueue;
}

// Names and keys are escaped, while values are serialized as JSON of their own type. A library
// named Plan with the number 1 under "k" gives {"name":"Plan","custom_data":{"k":1}}; without
// custom data the inner object is {}.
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
