#pragma once

// What the messaging tests share: a log sink that keeps lines, a receiver of the resolver's reports,
// a resolver on queues of its own, and a facade double whose messages the test delivers by hand.

#include "../support/RecordingSdkLogger.h"
#include "ipc/NotifyProcessInfo.h"
#include "ipc/ProcessInfoResolver.h"
#include "manager/SharedData.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>
#include <orvexLumoLib/Logger.h>
#include <string>
#include <vector>

namespace ipc_test {

using namespace std::chrono_literals;
using ProcessInfoResult = orvexLumoLib::ValueOrError<_orvexLumoLib::ProcessInfo>;

// Waits up to `limit` for `condition`, which is read under `mutex`.
template <class Condition>
bool waitUnder(std::mutex& mutex, std::condition_variable& changed, std::chrono::milliseconds limit,
               Condition condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, condition);
}

using RecordingSink = testsupport::RecordingSdkLogger;

class RecordingNotify : public _orvexLumoLib::NotifyProcessInfo {
public:
    void processInfoResolved(ProcessInfoResult result) override { onProcessInfoResolved_(std::move(result)); }
    void onProcessInfoResolved_(ProcessInfoResult result) override {
        {
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
        }
        changed.notify_all();
    }
    void resolverInitialized(std::shared_ptr<OrvexMox::Error> error) override {
        onResolverInitialized_(std::move(error));
    }
    void onResolverInitialized_(std::shared_ptr<OrvexMox::Error> error) override {
        {
            std::lock_guard lock(mutex);
            initializations.push_back(std::move(error));
        }
        changed.notify_all();
    }

    // The report with this index (0 for the first), waiting for it up to `limit`.
    std::optional<ProcessInfoResult> result(size_t index, std::chrono::milliseconds limit = 20s);
    std::optional<std::shared_ptr<OrvexMox::Error>> initialization(std::chrono::milliseconds limit = 20s);
    size_t resultCount() const;
    size_t initializationCount() const;

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<ProcessInfoResult> results;
    std::vector<std::shared_ptr<OrvexMox::Error>> initializations;
};

// The SDK error code of a failed result; 0 for a success.
int32_t codeOf(const ProcessInfoResult& result);

// A resolver on queues of its own (a serial main queue, a concurrent background queue), with settings
// that hold `ipcc`, the time-outs and a recording sink. Shuts the resolver down as it goes.
class ResolverRig {
public:
    // A pool for the background queue, or one serial queue.
    ResolverRig(std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ipcc,
                int64_t launchTimeoutMs, int64_t queryTimeoutMs, bool serialBackground = false);
    ~ResolverRig();
    ResolverRig(const ResolverRig&) = delete;
    ResolverRig& operator=(const ResolverRig&) = delete;

    // Runs `work` on the main queue and waits for it.
    void onMain(const std::function<void()>& work);
    // initialize_, then waits for its report.
    std::optional<std::shared_ptr<OrvexMox::Error>> initialize();
    // initialize_ alone; `notify` hears the report.
    void startInitialize();
    // requestProcessInfo_, then waits for the report that follows the ones already received.
    std::optional<ProcessInfoResult> request(std::chrono::milliseconds limit = 20s);
    void shutdown();

    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<_orvexLumoLib::SharedData> sharedData;
    std::shared_ptr<_orvexLumoLib::ProcessInfoResolver> resolver;
    std::shared_ptr<RecordingNotify> notify = std::make_shared<RecordingNotify>();
};

// The facade without messaging: what the resolver sends is recorded, and the test delivers what it
// receives. Every answer is configurable; calls may come from any thread.
class FakeIpcc : public orvexLumoLib::InterProcessCommunicationAndControl {
public:
    bool initialize(const std::string& appName, const std::string& appId,
                    const std::string& appVersion) override;
    void shutdown() override;
    bool checkEndpoint(const std::string& endpointName) override;
    bool isEndpointRunning(const std::string& endpointName) override;
    bool launchEndpoint(const std::string& endpointName, bool flag, const std::string& arguments) override;
    int32_t sendMessage(const std::string& type, const std::string& payload) override;
    void setMessageDelegate(
        const std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate>& delegate) override;

    // As the messaging library would, on the calling thread; false without a delegate.
    bool deliver(const std::string& type, const std::string& payload, const std::string& sender = "LIBS");
    size_t queries() const;
    size_t launches() const;
    size_t shutdowns() const;
    bool waitForQueries(size_t count, std::chrono::milliseconds limit = 20s);
    bool waitForLaunches(size_t count, std::chrono::milliseconds limit = 20s);

    // Runs on the calling thread of each query sent (the main queue), e.g. to answer it.
    void onQuery(std::function<void()> answer);
    // initialize waits until released.
    void holdInitialize();
    void releaseInitialize();

    std::atomic<bool> initializeResult{true};
    std::atomic<bool> known{true};
    std::atomic<bool> running{true};
    std::atomic<bool> launchAccepted{true};
    std::atomic<int32_t> sendResult{0};

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate> delegate;
    std::function<void()> queryAnswer;
    size_t queryCount = 0;
    size_t launchCount = 0;
    size_t shutdownCount = 0;
    bool initializeHeld = false;
};

// Registry JSON text of end point `endpoint` running the test peer with `arguments`; the peer connects
// under the end point's name, or under `connectsAs` when given.
std::string peerEntry(const std::string& endpoint, const std::vector<std::string>& arguments,
                      const std::string& connectsAs = "");
// Registry JSON text of end point "LIBS" running the library process with its data in `dataFolder`.
std::string libraryProcessEntry(const std::filesystem::path& dataFolder,
                                const std::vector<std::string>& arguments);
// The registry file's text: one object of the entries.
std::string registryOf(const std::vector<std::string>& entries);
// The number of non-empty lines of the file; 0 when there is none.
size_t linesIn(const std::filesystem::path& file);
void writeText(const std::filesystem::path& file, const std::string& text);

// A QueryResponse payload with a loopback address and a token.
std::string answerPayload(const std::string& host = "http://127.0.0.1:4711",
                          const std::string& token = "t0k");

} // namespace ipc_test
