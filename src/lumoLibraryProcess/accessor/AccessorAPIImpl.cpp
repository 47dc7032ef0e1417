/*
 * Runs the life cycle, the message dispatch and the sending side of the accessor. A successful
 * initialize takes the state from 0 through 1 to 2: it stores its arguments, announces the
 * application, reads the lookup file and then asks for the back end. handleMessage sorts incoming
 * messages by type and sender and passes them to the handlers. The state is atomic and can change
 * while a thread waits for a lock, so a check made before locking does not settle the matter. The
 * sending methods all end in sendThrough.
 */
#include "accessor/AccessorAPIImpl.h"

#include "accessor/ProcessFiles.h"
#include "foundation/StringUtilities.h"
#include "ipc/LibraryProcessMessages.h"
#include "manager/SharedData.h"

#include <mutex>
#include <orvexLumoLib/ConfigurationSettings.h>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace _orvexLumoLib {

// Works in place, since the bindings are references: {"Image": ["PNG"]} becomes {"Image":
// ["png"]}.
void AccessorAPIImpl::lowerCaseExtensions(Extensions& extensions) {
    for (auto& [type, list] : extensions) {
        for (std::string& extension : list) {
            extension = toLowerCase(extension);
        }
    }
}

AccessorAPIImpl::AccessorAPIImpl(std::function<void()> backEndRequest)
    : _executablePath(currentExecutablePath())
    , _backEndRequest(std::move(backEndRequest)) {}

AccessorAPIImpl::~AccessorAPIImpl() = default;

std::shared_ptr<OrvexMox::Error>
AccessorAPIImpl::initialize(std::string lookupFilePath, Extensions extensions,
                            orvexLumoLib::Manager::ElementsChangedCallback onElementsChanged,
                            orvexLumoLib::Manager::EditElementCallback onEditElement,
                            std::shared_ptr<SharedData> sharedData) {
    uint32_t expected = kNotInitialized;
    // Only one caller can take the state from 0 to 1; one that finds 1 or 2 leaves here without
    // touching the tables or the callbacks.
    if (!_state.compare_exchange_strong(expected, kInitializing)) {
        return predefinedError(kErrorObjectAlreadyInitialized);
    }
    {
        std::scoped_lock both(_tablesLock, _watchLock);
        _lookupFilePath = std::move(lookupFilePath);
        if (onElementsChanged) {
            _onElementsChanged = std::move(onElementsChanged);
        }
        if (onEditElement) {
            _onEditElement = std::move(onEditElement);
        }
        _sharedData = std::move(sharedData);
        if (!extensions.empty()) {
            lowerCaseExtensions(extensions);
            _applicationExtensions = std::move(extensions);
        }
        // The first exchange succeeded and left expected at 0, so it is set to 1 again for the
        // next one. That exchange fails when shutdown has reset the state meanwhile, and the
        // initialisation is then undone.
        expected = kInitializing;
        if (!announce() || !_state.compare_exchange_strong(expected, kInitialized)) {
            // Not announced: back to the first state, so that a later initialize can try again.
            clearTablesAndWatchList();
            expected = kInitializing;
            _state.compare_exchange_strong(expected, kNotInitialized);
            return predefinedError(kErrorLogicalError);
        }
        loadLibraryLookupFile();
    }
    // The library process's messages reach this process once the manager has asked for the process;
    // asking now keeps the tables from missing the changes made before the application's first query.
    requestBackEnd();
    return nullptr;
}

void AccessorAPIImpl::shutdown() {
    // Comes before the locks: an initialize that is still announcing then fails its last exchange,
    // and a handler waiting for the tables finds the new state when it gets in.
    _state = kNotInitialized;
    std::scoped_lock both(_tablesLock, _watchLock);
    clearTablesAndWatchList();
}

// Keeps the lookup path, the callbacks and the shared data, so a later initialize that passes
// empty callbacks still uses the earlier ones.
void AccessorAPIImpl::clearTablesAndWatchList() {
    _watchedReferences.clear();
    _applicationExtensions.clear();
    _elementTypes.clear();
    _libraries.clear();
    _elements.clear();
}

void AccessorAPIImpl::requestBackEnd() {
    if (_state == kInitialized && _backEndRequest) {
        _backEndRequest();
    }
}

// --- Messages ------------------------------------------------------------------------------------------

void AccessorAPIImpl::handleMessage(const std::string& type, const std::string& payload,
                                    const orvexLumoLib::MessageSender& sender) {
    // Another application asks in its own name; what this process sends comes back to it as well.
    if (type == kEditElementRequestMessageType) {
        if (!sender.endpoint.empty() && !sender.thisProcess) {
            handleEditElementMessage(payload);
        }
        return;
    }
    // The service's changes are the library process's alone: what another end point sends in its name
    // is not taken.
    if (sender.endpoint != kLibraryProcessEndpoint) {
        return;
    }
    // An unknown type matches no branch and is dropped. The two change messages share a handler
    // and differ only in the flag: true for local, false for remote.
    if (type == kLibraryDeletedMessageType) {
        handleLibraryDeleted(payload);
    } else if (type == kLibraryChangedLocalMessageType) {
        handleLibraryChanged(payload, true);
    } else if (type == kLibraryChangedRemoteMessageType) {
        handleLibraryChanged(payload, false);
    } else if (type == kLibrariesLoadedMessageType) {
        handleLibrariesLoaded();
    } else if (type == kLibrariesUnloadedMessageType) {
        handleLibrariesUnloaded();
    }
}

void AccessorAPIImpl::handleLibrariesLoaded() {
    if (_state != kInitialized) {
        return;
    }
    std::unique_lock tables(_tablesLock);
    // A shut-down that came while this waited for the lock has emptied the tables for good.
    if (_state == kInitialized) {
        loadLibraryLookupFile();
    }
}

// Leaves the element types, extensions and watch list alone, so a later loaded message can fill
// the tables again and the watches still apply.
void AccessorAPIImpl::handleLibrariesUnloaded() {
    std::unique_lock tables(_tablesLock);
    _libraries.clear();
    _elements.clear();
}

void AccessorAPIImpl::postElementsChanged(std::vector<std::string> references, bool local) const {
    if (references.empty() || !_sharedData) {
        return;
    }
    // The task carries its own copy of the callback and the references, so it does not use this
    // object when it runs later.
    _sharedData->callbackQueue.enqueue([callback = _onElementsChanged, references = std::move(references),
                                        local] { callback(references, local); });
}

// --- Sending -------------------------------------------------------------------------------------------

std::shared_ptr<SharedData> AccessorAPIImpl::currentSharedData() const {
    // Copies the pointer under a shared lock, so the sending happens without the lock while the
    // copy keeps the data alive.
    std::shared_lock tables(_tablesLock);
    return _sharedData;
}

bool AccessorAPIImpl::sendThrough(const std::shared_ptr<SharedData>& sharedData, const std::string& type,
                                  const std::string& payload) {
    // A missing link in this chain gives false instead of a send; otherwise a send result of 0
    // counts as success.
    const auto settings = sharedData ? sharedData->settings : nullptr;
    const auto ipcc = settings ? settings->ipcc() : nullptr;
    return ipcc && ipcc->sendMessage(type, payload) == 0;
}

bool AccessorAPIImpl::sendMessage(const std::string& type, const std::string& payload) {
    return sendThrough(currentSharedData(), type, payload);
}

bool AccessorAPIImpl::sendAppReady() {
    std::shared_lock tables(_tablesLock);
    return announce();
}

// Reads the shared data directly and not through currentSharedData: initialize calls this while
// holding the tables lock exclusively, and the same thread must not take that mutex again.
bool AccessorAPIImpl::announce() const {
    const auto settings = _sharedData ? _sharedData->settings : nullptr;
    if (!settings) {
        return false;
    }
    // The id and path sent here are the two values handleEditElementMessage compares an incoming
    // request with.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("appCode");
    writer.String(settings->appId().c_str(), static_cast<rapidjson::SizeType>(settings->appId().size()));
    writer.Key("path");
    writer.String(_executablePath.c_str(), static_cast<rapidjson::SizeType>(_executablePath.size()));
    writer.EndObject();
    return sendThrough(_sharedData, kAppReadyMessageType, std::string(buffer.GetString(), buffer.GetSize()));
}

bool AccessorAPIImpl::sendEditAccepted(const std::string& requestId) {
    return sendThrough(currentSharedData(), kEditAcceptedMessageType, requestId);
}

void stopAccessorAPI(const std::unique_ptr<AccessorAPIImpl>& accessor) {
    if (accessor) {
        accessor->shutdown();
    }
}

} // namespace _orvexLumoLib
