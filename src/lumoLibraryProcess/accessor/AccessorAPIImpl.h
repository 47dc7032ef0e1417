#pragma once

// The accessor interface: how this application works with the maker's other applications on the
// user's library elements. It announces the application (AppReady), keeps tables of the elements the
// application can open (from the library process's lookup file, kept current by the service's
// library-change messages), tells the application which watched references changed, and hands it the
// edit requests addressed to it, acknowledging each one.
//
// The manager makes it at construction and owns it for its whole life; it stays dormant until the
// manager's initializeAccessorAPI has it initialised, and only then does the manager hand it the
// messages that reach this process. The service's messages are taken only when the messaging stamps
// them with the library process's end point; edit requests come from the other applications
// themselves, and are taken from any end point but this process.
//
// Threads: `initialize` runs on the background queue, `shutdown` on the main queue, the message
// handlers on the messaging library's thread and the queries on any thread. `_tablesLock` guards the
// element types, extensions, libraries and elements; `_watchLock` the watch list; where both are
// needed they are taken together, as a pair. The callbacks run on the callback queue.

#include "accessor/LookupRecords.h"

#include <OrvexMox/Error.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>
#include <orvexLumoLib/Manager.h>
#include <rapidjson/fwd.h>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace _orvexLumoLib {

class SharedData;

class AccessorAPIImpl {
public:
    using Extensions = orvexLumoLib::Manager::ApplicationExtensions;

    enum State : uint32_t {
        kNotInitialized = 0,
        kInitializing = 1,
        kInitialized = 2,
    };

    // `backEndRequest` asks the manager to make sure it is connected to the library process.
    explicit AccessorAPIImpl(std::function<void()> backEndRequest);
    // Sends nothing and takes no lock.
    ~AccessorAPIImpl();
    AccessorAPIImpl(const AccessorAPIImpl&) = delete;
    AccessorAPIImpl& operator=(const AccessorAPIImpl&) = delete;

    // Announces the application, reads the lookup file at `lookupFilePath` and asks for the back end;
    // empty on success. Code 81 unless not initialised; code 30, back to not initialised with empty
    // tables, when AppReady cannot be sent. Empty callbacks and an empty extension map leave what was
    // there.
    std::shared_ptr<OrvexMox::Error>
    initialize(std::string lookupFilePath, Extensions extensions,
               orvexLumoLib::Manager::ElementsChangedCallback onElementsChanged,
               orvexLumoLib::Manager::EditElementCallback onEditElement,
               std::shared_ptr<SharedData> sharedData);
    // Back to not initialised, with empty tables and watch list.
    void shutdown();
    // The messaging library's thread. `sender` is the end point the messaging stamped the message with:
    // the service's messages are taken only from the library process, edit requests from any other
    // application.
    void handleMessage(const std::string& type, const std::string& payload,
                       const orvexLumoLib::MessageSender& sender);
    // When initialised, asks the manager for the connection.
    void requestBackEnd();

    bool sendAppReady();
    // The acknowledgement of an edit request: `requestId` is its whole payload.
    bool sendEditAccepted(const std::string& requestId);
    bool sendMessage(const std::string& type, const std::string& payload);
    void handleLibrariesLoaded();
    void handleLibrariesUnloaded();

    // --- Queries about elements, by element reference; any thread -----------------------------------

    bool hasElement(const std::string& reference);
    // The reference itself when the tables hold its element in its own library; else "".
    std::string knownElementReference(const std::string& reference);
    std::string elementName(const std::string& reference, bool& found);
    // The full local path of the file this application opens.
    std::string elementPath(const std::string& reference);
    std::string elementType(const std::string& reference);
    std::string elementStockId(const std::string& reference);
    std::string elementStockLicense(const std::string& reference);
    double elementModified(const std::string& reference);
    bool isStockElement(const std::string& reference);
    bool hasStockLicense(const std::string& reference);
    bool isLocalElement(const std::string& reference);
    std::string libraryName(const std::string& reference, bool& found);
    bool isInitialized() const;

    // --- The watch list and the extensions ---------------------------------------------------------------

    void watchElement(const std::string& reference);
    void unwatchElement(const std::string& reference);
    bool isWatched(const std::string& reference) const;
    // Extensions are lower-cased; the lookup file is read again against them.
    void setApplicationExtensions(Extensions extensions);

protected:
    void handleLibraryDeleted(const std::string& libraryId);
    void handleLibraryChanged(const std::string& payload, bool local);
    void handleEditElementMessage(const std::string& payload) const;

private:
    // The tests' view of the locks and the state, to stage a shut-down between a handler's steps.
    friend struct AccessorTestAccess;

    // Extensions are compared in lower case; the element types they are filed under are left as they are.
    static void lowerCaseExtensions(Extensions& extensions);
    // These need `_tablesLock` held exclusively.
    bool loadLibraryLookupFile();
    // Takes the element types alone from the file again: a change may name a type that was added to
    // the file after it was read.
    bool refreshElementTypes();
    LookupElementInfo loadElementReps(const std::string& libraryId, const rapidjson::Value& entry) const;
    // The watched references whose element the tables do not hold, by that element's key; both locks
    // held.
    std::unordered_map<std::string, std::vector<std::string>> unavailableWatchedReferences() const;
    // Empties every table and the watch list; both locks held.
    void clearTablesAndWatchList();
    // The record of a reference's element, copied under `_tablesLock`, after asking for the back end.
    bool findRecord(const std::string& reference, LookupElementInfo& record);
    void postElementsChanged(std::vector<std::string> references, bool local) const;
    // AppReady, with `_tablesLock` held by the caller.
    bool announce() const;
    std::shared_ptr<SharedData> currentSharedData() const;
    static bool sendThrough(const std::shared_ptr<SharedData>& sharedData, const std::string& type,
                            const std::string& payload);

    std::atomic<uint32_t> _state{kNotInitialized};
    // The canonical path of this process's executable; empty when it cannot be learned.
    const std::string _executablePath;
    std::string _lookupFilePath;
    std::vector<std::string> _elementTypes;
    Extensions _applicationExtensions;
    std::unordered_map<std::string, LookupLibraryInfo> _libraries;
    // By element key.
    std::unordered_map<std::string, LookupElementInfo> _elements;
    // Reference, as the application gave it, to how often it is watched.
    std::map<std::string, uint32_t> _watchedReferences;
    orvexLumoLib::Manager::ElementsChangedCallback _onElementsChanged = [](std::vector<std::string>, bool) {};
    orvexLumoLib::Manager::EditElementCallback _onEditElement = [](orvexLumoLib::eElementAction,
                                                                   std::string) {};
    std::shared_ptr<SharedData> _sharedData;
    const std::function<void()> _backEndRequest;
    mutable std::shared_timed_mutex _tablesLock;
    mutable std::shared_timed_mutex _watchLock;
};

// Shuts the manager's accessor interface down, when there is one.
void stopAccessorAPI(const std::unique_ptr<AccessorAPIImpl>& accessor);

} // namespace _orvexLumoLib
