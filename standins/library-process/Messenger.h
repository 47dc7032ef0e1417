#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lumo::libproc {

inline constexpr const char* kMessagePrefix = "corvid.SuiteMessage.lumolibraries.";

// The program's side of the messaging: what it sends, and a handler for what it receives.
class Messenger {
public:
    using Handler = std::function<void(const std::string& type, const std::string& payload)>;
    virtual ~Messenger() = default;
    // False when the message could not be sent (not connected, or the messaging refused it).
    virtual bool send(const std::string& type, const std::string& payload) = 0;
    // No message reaches the handler after this returns; it waits for one being handled.
    virtual void stopReceiving() {}
};

// Sends nothing; used with --no-messaging.
class SilentMessenger final : public Messenger {
public:
    bool send(const std::string&, const std::string&) override { return false; }
};

// Connects to the messaging as end point "LIBS"; `onMessage` runs on the messaging's own thread.
// Null when the messaging cannot be reached.
std::unique_ptr<Messenger> connectMessaging(Messenger::Handler onMessage, std::string& error);

} // namespace lumo::libproc
