// A peer process for the messaging tests: connects under the end-point name given as its argument,
// announces itself with "test.Ready" and answers the test's requests until told to quit. A second
// argument names a file where it writes, while it waits to connect, why the messaging refuses it.
//   test.Echo, test.Size         replies with the payload, or its size
//   test.Send "<name>\n<type>\n<payload>"   the peer of that name sends that message, naming "LIBS" as
//                                           its source as an impostor would (the messaging stamps the
//                                           true sender anyway)
//   test.Listen "<name>\n<type>"            from then on it tells each message of that type it hears as
//                                           test.Heard "<name>:<payload>"
//   test.Quit ["<name>"]

#include <atomic>
#include <chrono>
#include <corvid/CorvidMessage.h>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace orvex::corvid::api5;

namespace {

std::atomic<bool> quit{false};
std::string name;
ICorvidMessageDispatcher* dispatcher = nullptr;
std::mutex listenedMutex;
std::set<std::string> listened;

void reply(const char* type, const std::string& payload) {
    SuiteMessage message(type);
    message.SetSource(dispatcher->GetEndPoint());
    message.SetPayload(payload.c_str());
    dispatcher->Send(message);
}

void sendAsLibraryProcess(const std::string& type, const std::string& payload) {
#if defined(_WIN32)
    const uint64_t processId = GetCurrentProcessId();
#else
    const uint64_t processId = static_cast<uint64_t>(::getpid());
#endif
    SuiteMessage message(type.c_str());
    message.SetSource(EndPoint("LIBS", processId));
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
        } else if (type == "test.Send" || type == "test.Listen") {
            const size_t first = payload.find('\n');
            if (first == std::string::npos || payload.substr(0, first) != name) {
                return;
            }
            const std::string rest = payload.substr(first + 1);
            if (type == "test.Listen") {
                std::lock_guard lock(listenedMutex);
                listened.insert(rest);
                return;
            }
            const size_t second = rest.find('\n');
            sendAsLibraryProcess(rest.substr(0, second),
                                 second == std::string::npos ? "" : rest.substr(second + 1));
        } else {
            std::lock_guard lock(listenedMutex);
            if (listened.count(type) != 0) {
                reply("test.Heard", name + ":" + payload);
            }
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
    bool toldRefusal = false;
    while (!dispatcher->IsReady() && std::chrono::steady_clock::now() < deadline) {
        if (argc > 2 && !toldRefusal &&
            dispatcher->Send(SuiteMessage("test.Probe")) == kCorvidMessageEndpointInUse) {
            std::ofstream(argv[2]) << "in use";
            toldRefusal = true;
        }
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
