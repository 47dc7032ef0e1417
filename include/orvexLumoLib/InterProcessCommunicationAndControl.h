#pragma once

// The SDK's one door to the messaging and control libraries: it finds, launches and talks to the
// library process and other applications on this machine without showing any of their types.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace orvexLumoLib {

/// Who sent a message, as the messaging stamps it: a sender cannot choose it. Only this tells whether a
/// message truly comes from the library process, or from this process itself.
struct MessageSender {
    MessageSender(std::string endpointName = {}, bool fromThisProcess = false)
        : endpoint(std::move(endpointName))
        , thisProcess(fromThisProcess) {}

    /// The sending end point's name; empty when the message does not tell.
    std::string endpoint;
    /// Sent by this very process: the messaging hands a process the messages it sends, too.
    bool thisProcess = false;
};

/// Receives every message that reaches this process, on the messaging library's own thread.
class InterProcessControlMessageDelegate {
public:
    virtual void onMessage(const std::string& type, const std::string& payload,
                           const MessageSender& sender) = 0;
    virtual ~InterProcessControlMessageDelegate();
};

class InterProcessCommunicationAndControl {
public:
    /// Connects to the messaging and waits, on the calling thread, until messages can travel (at most
    /// about 10 s). False when the messaging is not ready by then, or a `shutdown` ended the wait;
    /// nothing that this call obtained is held afterwards, and what a later `initialize` obtained stays.
    /// `appName` is not used; `appId` names this process's end point.
    virtual bool initialize(const std::string& appName, const std::string& appId,
                            const std::string& appVersion) = 0;
    /// Lets go of the messaging and drops the delegate; `initialize` may run again afterwards.
    virtual void shutdown() = 0;
    /// Whether the end point is known on this machine (false: its program is not installed).
    virtual bool checkEndpoint(const std::string& endpointName) = 0;
    virtual bool isEndpointRunning(const std::string& endpointName) = 0;
    /// Whether the launch was accepted; the program starts detached.
    virtual bool launchEndpoint(const std::string& endpointName, bool flag, const std::string& arguments) = 0;
    /// 0 when sent, -1 without messaging (before `initialize`, after `shutdown`), any other value is
    /// the messaging library's own refusal.
    virtual int32_t sendMessage(const std::string& type, const std::string& payload) = 0;
    /// An empty pointer removes the delegate; later messages are dropped.
    virtual void setMessageDelegate(const std::shared_ptr<InterProcessControlMessageDelegate>& delegate) = 0;
    virtual ~InterProcessCommunicationAndControl();
};

/// The implementation over the messaging and control libraries. The host makes one and keeps it for
/// the life of the process.
std::shared_ptr<InterProcessCommunicationAndControl> createInterProcessCommunicationAndControl();

} // namespace orvexLumoLib
