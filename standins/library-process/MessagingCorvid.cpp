// The messaging as end point "LIBS", over the messaging library's dispatcher.
#include "Messenger.h"

#include <atomic>
#include <chrono>
#include <corvid/CorvidMessage.h>
#include <thread>
#include <vector>

namespace lumo::libproc {

namespace corvid = orvex::corvid::api5;

namespace {

// Registers itself as a listener on construction and unregisters once, in stopReceiving() or at
// the latest in the destructor. Incoming messages go from OnMessage() to the handler on the
// messaging's thread.
class CorvidMessenger final : public Messenger, private corvid::ICorvidMessageListener {
public:
    CorvidMessenger(corvid::ICorvidMessageDispatcher* dispatcher, Handler onMessage)
        : dispatcher_(dispatcher)
        , onMessage_(std::move(onMessage)) {
        // Messages can arrive from here on, even before the constructor returns, so the members
        // have to be initialised by now.
        dispatcher_->AddListener(this);
    }

    ~CorvidMessenger() override {
        // The listener has to be gone before the dispatcher instance is released and the handler
        // destroyed.
        stopReceiving();
        corvid::ICorvidMessageDispatcher::ReleaseInstance();
    }

    void stopReceiving() override {
        // exchange() lets one caller see true, so the destructor does not remove the listener
        // again after an explicit stop.
        if (listening_.exchange(false))
            dispatcher_->RemoveListener(this);
    }

    bool send(const std::string& type, const std::string& payload) override {
        corvid::SuiteMessage message(type.c_str());
        message.SetSource(dispatcher_->GetEndPoint());
        message.SetPayload(payload.c_str());
        return dispatcher_->Send(message) == corvid::kCorvidMessageNoError;
    }

private:
    void OnMessage(const corvid::CorvidMessage& message) override {
        std::string type(message.GetTypeSize(), '\0');
        message.GetType(type.data());
        std::string payload;
        // A message of another class is still passed on, with an empty payload.
        if (auto* suite = dynamic_cast<const corvid::SuiteMessage*>(&message)) {
            payload.resize(suite->GetPayloadSize());
            suite->GetPayload(payload.data());
        }
        onMessage_(type, payload);
    }

    corvid::ICorvidMessageDispatcher* dispatcher_;
    Handler onMessage_;
    std::atomic<bool> listening_{true};
};

} // namespace

std::unique_ptr<Messenger> connectMessaging(Messenger::Handler onMessage, std::string& error) {
    corvid::ICorvidMessageDispatcher::SetConfig("LIBS", "1.0");
    corvid::ICorvidMessageDispatcher* dispatcher = nullptr;
    auto code = corvid::ICorvidMessageDispatcher::GetInstance(&dispatcher);
    if (!dispatcher) {
        error = "no dispatcher (code " + std::to_string(code) + ")";
        return nullptr;
    }
    auto messenger = std::make_unique<CorvidMessenger>(dispatcher, std::move(onMessage));
    // The dispatcher connects in the background; "service.Initialized" must not be sent before.
    for (int i = 0; i < 500 && !dispatcher->IsReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // After 500 waits of 10 ms, about 5 s, the messenger is returned even if unconnected: `error`
    // is then set although the result is not null.
    if (!dispatcher->IsReady())
        error = "the messaging is not connected yet";
    return messenger;
}

} // namespace lumo::libproc
