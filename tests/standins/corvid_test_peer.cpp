// A peer process for the messaging tests: connects under the end-point name given as its argument,
// announces itself with "test.Ready" and answers the test's requests until told to quit.

#include <atomic>
#include <chrono>
#include <corvid/CorvidMessage.h>
#include <string>
#include <thread>

using namespace orvex::corvid::api5;

namespace {

std::atomic<bool> quit{false};
std::string name;
ICorvidMessageDispatcher* dispatcher = nullptr;

void reply(const char* type, const std::string& payload) {
    SuiteMessage message(type);
    message.SetSource(dispatcher->GetEndPoint());
    message.SetPayload(payload.c_str());
    dispatcher->Send(message);
}

class Peer : public ICorvidMessageListener {
public:
    void OnMessage(const CorvidMessage& message) override {
        std::string type(message.GetTypeSize(), '\0');
        message.GetType(type.data());
        std::string payload;
        if (const auto* suite = dynamic_cast<const SuiteMessage*>(&message)) {
            payload.resize(suite->GetPayloadSize());
            suite->GetPayload(payload.data());
        }
        if (type == "test.Echo") {
            reply("test.EchoReply", name + ":" + payload);
        } else if (type == "test.Size") {
            reply("test.SizeReply", name + ":" + std::to_string(payload.size()));
        } else if (type == "test.Quit" && (payload.empty() || payload == name)) {
            quit = true;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    name = argv[1];
    ICorvidMessageDispatcher::SetConfig(name.c_str(), "1.0");
    if (ICorvidMessageDispatcher::GetInstance(&dispatcher) != kCorvidMessageNoError || !dispatcher) {
        return 3;
    }
    Peer peer;
    dispatcher->AddListener(&peer);
    // A peer left behind by a failed test ends by itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!dispatcher->IsReady() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reply("test.Ready", name);
    while (!quit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    dispatcher->RemoveListener(&peer);
    ICorvidMessageDispatcher::ReleaseInstance();
    return 0;
}
