// A process on the messaging for the SDK's messaging tests: connects under the end-point name given as
// its first argument and then, as its options say, announces itself, answers queries and sends
// messages, until told to quit.
//
//   ipc_test_peer <name> [--record <file>] [--answer-file <file>] [--send <type suffix>]...
//
//   --record        appends "<process id>\n" to the file once connected
//   --answer-file   answers each "api.QueryRequest" with an "api.QueryResponse" whose payload is the
//                   file's content, read at each query; no answer while the file is missing
//   --send          once connected, sends a message of that type with an empty payload (in order)
//
// A "test.Answer" message sets the answer's payload in place of the file, and is acknowledged with a
// "test.AnswerTaken" carrying the same payload, so that no query is ever answered with half of one.
//
// Every message it sends names "LIBS" as its source, as an impostor would; the messaging stamps the
// true sender anyway. It ends on "test.Quit", or by itself after a minute.

#include <atomic>
#include <chrono>
#include <corvid/CorvidMessage.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace orvex::corvid::api5;

namespace {

const std::string kPrefix = "corvid.SuiteMessage.lumolibraries.";

std::atomic<bool> quit{false};
ICorvidMessageDispatcher* dispatcher = nullptr;
std::string answerFile;
std::mutex answerMutex;
std::optional<std::string> answerSet;

uint64_t processId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<uint64_t>(::getpid());
#endif
}

void send(const std::string& type, const std::string& payload) {
    SuiteMessage message(type.c_str());
    message.SetSource(EndPoint("LIBS", processId()));
    message.SetPayload(payload.c_str());
    dispatcher->Send(message);
}

std::optional<std::string> currentAnswer() {
    {
        std::lock_guard lock(answerMutex);
        if (answerSet) {
            return answerSet;
        }
    }
    if (answerFile.empty()) {
        return std::nullopt;
    }
    std::ifstream in(answerFile, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class Peer : public ICorvidMessageListener {
public:
    void OnMessage(const CorvidMessage& message) override {
        std::string type(message.GetTypeSize(), '\0');
        message.GetType(type.data());
        if (type == kPrefix + "api.QueryRequest") {
            if (const std::optional<std::string> answer = currentAnswer()) {
                send(kPrefix + "api.QueryResponse", *answer);
            }
        } else if (const auto* suite = dynamic_cast<const SuiteMessage*>(&message);
                   suite && type == "test.Answer") {
            std::string payload(suite->GetPayloadSize(), '\0');
            suite->GetPayload(payload.data());
            {
                std::lock_guard lock(answerMutex);
                answerSet = payload;
            }
            send("test.AnswerTaken", payload);
        } else if (type == "test.Quit") {
            quit = true;
        }
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::string name = argv[1];
    std::string recordFile;
    std::vector<std::string> toSend;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--record") {
            recordFile = argv[i + 1];
        } else if (option == "--answer-file") {
            answerFile = argv[i + 1];
        } else if (option == "--send") {
            toSend.push_back(kPrefix + argv[i + 1]);
        } else {
            return 2;
        }
    }
    ICorvidMessageDispatcher::SetConfig(name.c_str(), "1.0");
    if (ICorvidMessageDispatcher::GetInstance(&dispatcher) != kCorvidMessageNoError || !dispatcher) {
        return 3;
    }
    Peer peer;
    dispatcher->AddListener(&peer);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!dispatcher->IsReady() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!recordFile.empty()) {
        std::ofstream(recordFile, std::ios::binary | std::ios::app) << processId() << "\n";
    }
    for (const std::string& type : toSend) {
        send(type, "");
    }
    while (!quit && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    dispatcher->RemoveListener(&peer);
    ICorvidMessageDispatcher::ReleaseInstance();
    return 0;
}
