#pragma once

// The accessor interface: how the library service's change messages and other applications' edit
// requests reach this application. The manager makes it at construction and owns it for its whole
// life; it stays dormant until the manager's initializeAccessorAPI has it initialised, and only then
// does the manager hand it the messages that reach this process.

#include <OrvexMox/Error.h>
#include <functional>
#include <memory>
#include <orvexLumoLib/Manager.h>
#include <string>

namespace _orvexLumoLib {

class SharedData;

class AccessorAPIImpl {
public:
    // `backEndRequest` asks the manager to make sure it is connected to the library process.
    explicit AccessorAPIImpl(std::function<void()> backEndRequest);
    ~AccessorAPIImpl();
    AccessorAPIImpl(const AccessorAPIImpl&) = delete;
    AccessorAPIImpl& operator=(const AccessorAPIImpl&) = delete;

    // Reads the lookup file at `lookupFilePath` and announces the application; empty on success.
    std::shared_ptr<OrvexMox::Error>
    initialize(std::string lookupFilePath, orvexLumoLib::Manager::ApplicationExtensions extensions,
               orvexLumoLib::Manager::ElementsChangedCallback onElementsChanged,
               orvexLumoLib::Manager::EditElementCallback onEditElement,
               std::shared_ptr<SharedData> sharedData);
    // Back to not initialised, with empty tables.
    void shutdown();
    // The messaging library's thread. `sender` is the end point the messaging stamped the message with,
    // so that only the library process's own messages are taken as the service's.
    void handleMessage(const std::string& type, const std::string& payload, const std::string& sender);
    // When initialised, asks the manager for the connection.
    void requestBackEnd();

private:
    const std::function<void()> backEndRequest;
};

// Shuts the manager's accessor interface down, when there is one.
void stopAccessorAPI(const std::unique_ptr<AccessorAPIImpl>& accessor);

} // namespace _orvexLumoLib
