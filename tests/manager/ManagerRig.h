/*
 * Drives a manager through initialisation, connection and requests under a test's control. The
 * resolver's query goes to the messaging facade, which hands the scripted answer to the registered
 * delegate within the same call; the address and token in that answer lead to a session from the
 * factory. Tests change the script, settings or queues on the rig, and look into the manager's
 * state by running work on its main queue. A shut-down drops the delegate, so later deliveries
 * reach nobody until one is set again.
 */
#pragma once

// A whole manager, made as the process-wide one is, over a messaging facade that answers the
// resolver's queries from a script and sessions that are in memory: the manager's own code, its
// resolver and its requests run for real, on queues of their own.

#include "ManagerTestSupport.h"
#include "ipc/LibraryProcessMessages.h"
#include "manager/ManagerImpl.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <future>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>
#include <thread>

namespace manager_test {

// Answers each query with `answer` (none while it is empty), as the messaging would, from the library
// process's end point.
class ScriptedIpcc : public orvexLumoLib::InterProcessCommunicationAndControl {
public:
    bool initialize(const std::string&, const std::string&, const std::string&) override {
        return initializeResult;
    }
    // Recording the calling thread lets a test check which queue the shut-down ran on. The list is
    // kept across restarts, one entry a call.
    void shutdown() override {
        std::lock_guard lock(mutex);
        delegate.reset();
        shutdownThreads.push_back(std::this_thread::get_id());
    }
    // The accepted name is also the default sender in deliver; other names are unknown even while
    // `known` is true.
    bool checkEndpoint(const std::string& name) override { return known && name == "LIBS"; }
    bool isEndpointRunning(const std::string&) override { return running; }
    // A launch is counted but leaves `running` as the test set it.
    bool launchEndpoint(const std::string&, bool, const std::string&) override {
        ++launches;
        return true;
    }
    // The delegate hears the answer on the sender's thread, before this returns. Other message
    // types get 0 and have no effect.
    int32_t sendMessage(const std::string& type, const std::string&) override {
        if (type == _orvexLumoLib::kQueryRequestMessageType) {
            ++queries;
            std::string payload;
            {
                // The copy has a scope of its own because deliver locks the same non-recursive
                // mutex; holding it across that call would deadlock.
                std::lock_guard lock(mutex);
                payload = answer;
            }
            if (!payload.empty()) {
                deliver(_orvexLumoLib::kQueryResponseMessageType, payload);
            }
        }
        return 0;
    }
    void setMessageDelegate(
        const std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate>& newDelegate) override {
        std::lock_guard lock(mutex);
        delegate = newDelegate;
    }

    void deliver(const std::string& type, const std::string& payload, const std::string& sender = "LIBS") {
        std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate> receiver;
        {
            // The copied pointer keeps the delegate alive through onMessage even if another thread
            // shuts down meanwhile, and calling it unlocked lets it call back into this object.
            std::lock_guard lock(mutex);
            receiver = delegate;
        }
        if (receiver) {
            receiver->onMessage(type, payload, sender);
        }
    }
    void answerWith(std::string payload) {
        std::lock_guard lock(mutex);
        answer = std::move(payload);
    }
    std::vector<std::thread::id> shutdowns() const {
        std::lock_guard lock(mutex);
        return shutdownThreads;
    }

    std::atomic<bool> initializeResult{true};
    std::atomic<bool> known{true};
    std::atomic<bool> running{true};
    std::atomic<int> queries{0};
    std::atomic<int> launches{0};

private:
    mutable std::mutex mutex;
    std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate> delegate;
    std::string answer;
    std::vector<std::thread::id> shutdownThreads;
};

// The arguments are joined in without JSON escaping, so a quote or backslash in them would spoil
// the payload. queryAnswer("n3w") gives the token n3w, apiVersion 3 and the default host, with the
// range fixed at 2 to 15.
inline std::string queryAnswer(const std::string& token = "t0k", int64_t apiVersion = 3,
                               const std::string& host = "http://127.0.0.1:4711") {
    return R"({"serviceHostname": ")" + host + R"(", "serviceToken": ")" + token + R"(", "apiVersion": )" +
           std::to_string(apiVersion) + R"(, "apiMinVersion": 2, "apiMaxVersion": 15})";
}

// Settings whose locale look-up may be made to fail, as no settings of the host would.
class TestSettings : public _orvexLumoLib::SharedStorageConfigurationSettings {
public:
    using SharedStorageConfigurationSettings::SharedStorageConfigurationSettings;
    uint32_t localeIndex() const override {
        if (failLocale) {
            throw _orvexLumoLib::predefinedError(_orvexLumoLib::kErrorLogicalError);
        }
        return SharedStorageConfigurationSettings::localeIndex();
    }
    uint8_t storageMode() const override { return storage; }

    std::atomic<bool> failLocale{false};
    // Not atomic, unlike failLocale: set it while no initialisation is running.
    uint8_t storage = orvexLumoLib::kStorageModeShared;
};

class ManagerRig {
public:
    // The resolver's time-outs: a launch wait and the span of queries (a query every fiftieth of it).
    explicit ManagerRig(int64_t launchTimeoutMs = 2000, int64_t queryTimeoutMs = 1000)
        : settings(std::make_shared<TestSettings>("lumo-manager-test", ipcc, std::vector<std::string>{}, true,
                                                  false, sink, 3, launchTimeoutMs, queryTimeoutMs)) {
        ipcc->answerWith(queryAnswer());
    }
    ~ManagerRig() {
        // The result is ignored because the manager may never have been initialised or may already
        // be shut down, which is returned as an error. The pointer must not be null here, so a
        // test that lets go of the manager puts another in its place.
        manager->shutdown();
        for (size_t index = 0; index < factory.sessionCount(); ++index) {
            factory.session(index)->abandonPending();
        }
    }

    orvexLumoLib::ValueOrError<bool> initialize(const char* name = "Lumo Test", const char* version = "1.0",
                                                bool option = false) {
        // The queues are read from the rig at each call, so a test replaces them beforehand. The
        // empty callback leaves the future as the one report of the outcome.
        auto future = manager->initialize(name, version, settings, mainQueue, backgroundQueue, callbackQueue,
                                          option, {});
        // After five seconds a result made from kErrorNone is returned, since get would go on
        // blocking.
        if (future.wait_for(5s) != std::future_status::ready) {
            return orvexLumoLib::ValueOrError<bool>(
                _orvexLumoLib::predefinedError(_orvexLumoLib::kErrorNone));
        }
        return future.get();
    }

    _orvexLumoLib::ManagerImpl& impl() { return *static_cast<_orvexLumoLib::ManagerImpl*>(manager->omtq(0)); }

    template <class Work>
    auto onMain(Work work) {
        // The queue comes from the manager's current shared data, not from the rig's mainQueue, so
        // this also works before initialisation. Work without a result needs its own branch, as
        // there is no value to hand back.
        if constexpr (std::is_void_v<decltype(work())>) {
            _orvexLumoLib::executeTask(manager->currentSharedData()->mainQueue, work);
        } else {
            return _orvexLumoLib::executeFunctionNoParams<decltype(work())>(
                manager->currentSharedData()->mainQueue, work);
        }
    }

    // The library list as the back end fetches it, waiting up to `bound`.
    using LibrariesResult =
        orvexLumoLib::ValueOrError<std::shared_ptr<std::vector<_orvexLumoLib::BackEndLibraryInfo>>>;
    std::future<LibrariesResult> fetchLibraries() {
        // The callback shares ownership of the promise, which must outlive this call and cannot
        // itself be copied. It may be answered just once: a second set_value would throw. The
        // caller chooses how long to wait on the future.
        auto promise = std::make_shared<std::promise<LibrariesResult>>();
        auto future = promise->get_future();
        onMain([&] {
            impl().fetchLibrariesFromBackEnd(
                [promise](LibrariesResult result) { promise->set_value(result); });
        });
        return future;
    }

    // Declaration order matters: sink and ipcc must exist before the constructor builds settings
    // from them, and the manager, declared last, is released first.
    SessionFactory factory;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<ScriptedIpcc> ipcc = std::make_shared<ScriptedIpcc>();
    std::shared_ptr<TestSettings> settings;
    std::shared_ptr<OrvexMox::TaskQueue> mainQueue = serialQueue();
    // Concurrent by default; a test that needs background tasks to run one at a time assigns a
    // serialQueue() before initialising.
    std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue =
        OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal);
    std::shared_ptr<OrvexMox::TaskQueue> callbackQueue = serialQueue();
    std::shared_ptr<_orvexLumoLib::ManagerInternal> manager = _orvexLumoLib::ManagerInternal::create();
};

} // namespace manager_test
