#pragma once

// The messaging library: typed text messages that travel between the processes of one user on this
// machine. Every message goes to every other connected dispatcher (messages carry no destination); a
// process tells the sender of a message by its source end point.
//
// The messaging home folder holds the broker's address and secret and the end-point registry. It is
// the folder named by the environment variable CORVID_MESSAGING_HOME, or else a folder of the user's
// own in the temporary folder.

#include <corvid/CorvidExport.h>
#include <cstdint>
#include <string>

namespace orvex::corvid::api5 {

enum CorvidMessageErrorCode : int32_t {
    kCorvidMessageNoError = 0,
    kCorvidMessageAlreadyConfigured = 1, // a dispatcher exists; the configuration it was made with stays
    kCorvidMessageInvalidArgument = 2,
    kCorvidMessageNotConfigured = 3,
    kCorvidMessageTryAgain = 4,
    kCorvidMessageNotConnected = 5,    // the dispatcher is not (or no longer) connected to the broker
    kCorvidMessagePayloadTooLarge = 6, // payload over kCorvidMaxPayloadSize, or type over kCorvidMaxTypeSize
    kCorvidMessageQueueFull = 7,       // too many bytes wait to be written
    kCorvidMessageHomeUnavailable = 8, // the messaging home folder cannot be made or is not the user's own
    kCorvidMessageNoInstance = 9,
    // Another process is connected under this end point's name, which the end-point registry names:
    // such an end point runs once at a time. The dispatcher tries again until that process has gone.
    kCorvidMessageEndpointInUse = 10,
};

// The largest payload and type that one message may carry, in bytes.
inline constexpr uint32_t kCorvidMaxPayloadSize = 16u * 1024u * 1024u;
inline constexpr uint32_t kCorvidMaxTypeSize = 4096u;

// Name of the environment variable that overrides the messaging home folder.
inline constexpr const char* kCorvidMessagingHomeVariable = "CORVID_MESSAGING_HOME";

// Who sent a message: the application id that the sending process gave to SetConfig, and its process id.
class CORVID_MESSAGE_API EndPoint {
public:
    EndPoint();
    EndPoint(const char* name, uint64_t processId);
    EndPoint(const EndPoint&);
    EndPoint& operator=(const EndPoint&);
    ~EndPoint();

    uint32_t GetNameSize() const;
    // Copies the GetNameSize() bytes of the name, without a terminating NUL.
    void GetName(char* buffer) const;
    uint64_t GetProcessId() const;

private:
    std::string name_;
    uint64_t processId_ = 0;
};

// A message of a type only.
class CORVID_MESSAGE_API CorvidMessage {
public:
    explicit CorvidMessage(const char* type);
    CorvidMessage(const CorvidMessage&);
    CorvidMessage& operator=(const CorvidMessage&);
    virtual ~CorvidMessage();

    uint32_t GetTypeSize() const;
    // Copies the GetTypeSize() bytes of the type, without a terminating NUL.
    void GetType(char* buffer) const;

private:
    std::string type_;
};

// A message with a text payload and the end point that sent it. Messages that arrive from the broker
// carry the sender's true end point, whatever source the sender set.
class CORVID_MESSAGE_API SuiteMessage : public CorvidMessage {
public:
    explicit SuiteMessage(const char* type);
    SuiteMessage(const SuiteMessage&);
    SuiteMessage& operator=(const SuiteMessage&);
    ~SuiteMessage() override;

    void SetSource(const EndPoint& source);
    EndPoint GetSource() const;
    // Takes the payload up to its terminating NUL; a null pointer clears it.
    void SetPayload(const char* payload);
    uint32_t GetPayloadSize() const;
    // Copies the GetPayloadSize() bytes of the payload, without a terminating NUL.
    void GetPayload(char* buffer) const;

private:
    EndPoint source_;
    std::string payload_;
};

// Receives messages on the messaging library's own delivery thread. A listener is removed from the
// dispatcher when it is destroyed; the derived class should still remove itself first, so that no
// message reaches it while it is half destroyed.
class CORVID_MESSAGE_API ICorvidMessageListener {
public:
    ICorvidMessageListener();
    ICorvidMessageListener(const ICorvidMessageListener&) = delete;
    ICorvidMessageListener& operator=(const ICorvidMessageListener&) = delete;

    virtual void OnMessage(const CorvidMessage& message) = 0;
    virtual ~ICorvidMessageListener();
};

// The process's one dispatcher. SetConfig, then GetInstance; every GetInstance is matched by one
// ReleaseInstance, and the last release disconnects once what was sent is written. The dispatcher
// connects to the broker in the background (starting the broker when none runs) and reconnects
// whenever the connection is lost.
class CORVID_MESSAGE_API ICorvidMessageDispatcher {
public:
    // appId names this process's end point; appVersion is informative.
    static CorvidMessageErrorCode SetConfig(const char* appId, const char* appVersion);
    static CorvidMessageErrorCode GetInstance(ICorvidMessageDispatcher** instance);
    static CorvidMessageErrorCode ReleaseInstance();

    ICorvidMessageDispatcher(const ICorvidMessageDispatcher&) = delete;
    ICorvidMessageDispatcher& operator=(const ICorvidMessageDispatcher&) = delete;

    // The operations below keep their positions in the table of virtual operations; the reserved ones
    // do nothing.
    //
    // Two listener sets: AddListener's hears the messages of other processes, AddLocalListener's the
    // messages that this process sends (with its own end point as source); a listener in both hears
    // each message once. Listeners are called one after the other on the library's delivery thread.
    // A removal waits while the listener is being called on another thread, so that the listener may
    // be destroyed once it returns; a listener may remove itself (or others) from within its call.
    virtual void Reserved0() = 0;
    // Queues the message for every other connected dispatcher (and this process's local listeners).
    // 0 when queued; kCorvidMessageNotConnected while not connected, kCorvidMessageEndpointInUse while
    // the broker refuses this end point; kCorvidMessagePayloadTooLarge,
    // kCorvidMessageQueueFull or kCorvidMessageInvalidArgument (empty type) otherwise.
    virtual int32_t Send(const CorvidMessage& message) = 0;
    virtual CorvidMessageErrorCode AddListener(ICorvidMessageListener* listener) = 0;
    virtual CorvidMessageErrorCode RemoveLocalListener(ICorvidMessageListener* listener) = 0;
    virtual CorvidMessageErrorCode AddLocalListener(ICorvidMessageListener* listener) = 0;
    virtual CorvidMessageErrorCode RemoveListener(ICorvidMessageListener* listener) = 0;
    virtual void Reserved6() = 0;
    virtual void Reserved7() = 0;
    // Tries to reach the broker at once instead of after the current back-off.
    virtual CorvidMessageErrorCode Reconnect() = 0;
    virtual bool IsConnected() const = 0;
    virtual EndPoint GetEndPoint() const = 0;
    // True while connected to the broker: messages sent now are delivered.
    virtual bool IsReady() const = 0;

protected:
    ICorvidMessageDispatcher() = default;
    ~ICorvidMessageDispatcher() = default;
};

} // namespace orvex::corvid::api5
