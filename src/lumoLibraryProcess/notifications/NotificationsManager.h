#pragma once

// Keeps the manager's tree current with the library service's two long polls, for as long as one
// connection lasts: the manager makes one per connection, starts it and stops it when the connection
// ends. It reaches the manager only through the manager's NotificationsClient.

#include <map>
#include <memory>
#include <string>

namespace _orvexLumoLib {

class LibraryInternal;
class NotificationsClient;
class SharedData;

// The main-queue part.
class NotificationsManagerOmtq {
public:
    using LibraryMap = std::map<std::string, std::shared_ptr<LibraryInternal>>;

    // Starts both polls from what the manager knows; `useEtag` when the service compares version tags
    // (interface version 15 and later) rather than modification dates.
    void start_(const LibraryMap& libraries, bool useEtag);
    // Ends both polls: nothing is reported and nothing sent any more. Calling it again changes nothing.
    void stop_();

protected:
    explicit NotificationsManagerOmtq(std::weak_ptr<NotificationsClient> client);
    ~NotificationsManagerOmtq();

    std::weak_ptr<NotificationsClient> client;
    bool running = false;
};

class NotificationsManager : public std::enable_shared_from_this<NotificationsManager>,
                             public NotificationsManagerOmtq {
public:
    NotificationsManager(std::shared_ptr<SharedData> sharedData, std::weak_ptr<NotificationsClient> client);
    ~NotificationsManager();

private:
    const std::shared_ptr<SharedData> sharedData;
};

} // namespace _orvexLumoLib
