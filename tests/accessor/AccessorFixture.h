#pragma once

// An accessor over a shared data of its own, whose settings hold a messaging double that records what
// is sent and answers as told; the lookup file lies in a temporary folder. Messages are handed in as
// the manager's forwarder hands them, stamped with a sender.

#include "../support/QuietIpcc.h"
#include "../support/SmallStackProbe.h"
#include "accessor/AccessorAPIImpl.h"
#include "accessor/ProcessFiles.h"
#include "ipc/LibraryProcessMessages.h"
#include "manager/SharedData.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <OrvexMox/TaskQueue.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace _orvexLumoLib {

struct AccessorTestAccess {
    static std::shared_timed_mutex& tablesLock(AccessorAPIImpl& accessor) { return accessor._tablesLock; }
    // The libraries and elements the tables hold.
    static std::size_t heldRecords(AccessorAPIImpl& accessor) {
        std::shared_lock tables(accessor._tablesLock);
        return accessor._libraries.size() + accessor._elements.size();
    }
    // What `shutdown` does once it holds the locks, for a caller that holds the tables lock already.
    static void shutDownHoldingTheTables(AccessorAPIImpl& accessor) {
        accessor._state = AccessorAPIImpl::kNotInitialized;
        std::unique_lock watch(accessor._watchLock);
        accessor.clearTablesAndWatchList();
    }
};

} // namespace _orvexLumoLib

namespace accessor_test {

using namespace _orvexLumoLib;
using namespace std::chrono_literals;

inline constexpr char kAppId[] = "lumo-accessor-test";
inline constexpr char kGraphic[] = "application/vnd.orvex.element.graphic+mox";
inline constexpr char kImage[] = "application/vnd.orvex.element.image+mox";

class RecordingIpcc : public testsupport::QuietIpcc {
public:
    int32_t sendMessage(const std::string& type, const std::string& payload) override {
        std::lock_guard lock(mutex);
        sentMessages.emplace_back(type, payload);
        return sendResult;
    }

    std::vector<std::pair<std::string, std::string>> sent() const {
        std::lock_guard lock(mutex);
        return sentMessages;
    }
    std::vector<std::string> sentPayloads(const std::string& type) const {
        std::vector<std::string> payloads;
        for (const auto& [sentType, payload] : sent()) {
            if (sentType == type) {
                payloads.push_back(payload);
            }
        }
        return payloads;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> sentMessages;
};

// What the callbacks were called with, and on which queue.
struct Heard {
    std::vector<std::pair<std::vector<std::string>, bool>> changes;
    std::vector<std::pair<orvexLumoLib::eElementAction, std::string>> edits;
    // Per edit, how many acknowledgements had been sent when the application heard of it.
    std::vector<size_t> acknowledgedBeforeEdit;
    bool offTheCallbackQueue = false;
};

class AccessorTest : public ::testing::Test {
public:
    static AccessorAPIImpl::Extensions defaultExtensions() {
        return {{kGraphic, {"PNG"}}, {kImage, {"jpg"}}};
    }

protected:
    void TearDown() override {
        // A callback still queued would write into this fixture after it is gone.
        heard();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    std::shared_ptr<OrvexMox::Error>
    initialize(AccessorAPIImpl::Extensions extensions = defaultExtensions()) {
        return accessor.initialize(lookupFile.string(), std::move(extensions), changedCallback(),
                                   editCallback(), sharedData);
    }

    void writeLookupFile(const std::string& text) const {
        std::filesystem::create_directories(lookupFile.parent_path());
        std::ofstream(lookupFile, std::ios::binary | std::ios::trunc) << text;
    }
    void deliver(const std::string& type, const std::string& payload,
                 const orvexLumoLib::MessageSender& sender = orvexLumoLib::MessageSender("LIBS")) {
        accessor.handleMessage(type, payload, sender);
    }

    // Everything the callbacks heard once the callback queue has run what was posted before.
    Heard heard() {
        std::promise<void> drained;
        sharedData->callbackQueue.enqueue([&drained] { drained.set_value(); });
        EXPECT_EQ(drained.get_future().wait_for(5s), std::future_status::ready);
        std::lock_guard lock(heardMutex);
        return heardSoFar;
    }

    orvexLumoLib::Manager::ElementsChangedCallback changedCallback() {
        return [this](std::vector<std::string> references, bool local) {
            std::lock_guard lock(heardMutex);
            heardSoFar.offTheCallbackQueue |= currentTaskQueueId != kCallbackTaskQueueId;
            heardSoFar.changes.emplace_back(std::move(references), local);
        };
    }
    orvexLumoLib::Manager::EditElementCallback editCallback() {
        return [this](orvexLumoLib::eElementAction action, std::string reference) {
            std::lock_guard lock(heardMutex);
            heardSoFar.offTheCallbackQueue |= currentTaskQueueId != kCallbackTaskQueueId;
            heardSoFar.acknowledgedBeforeEdit.push_back(ipcc->sentPayloads(kEditAcceptedMessageType).size());
            heardSoFar.edits.emplace_back(action, std::move(reference));
        };
    }

    static std::filesystem::path freshFolder() {
        std::random_device random;
        return std::filesystem::temp_directory_path() / ("accessor-test-" + std::to_string(random()));
    }

    std::filesystem::path folder = freshFolder();
    std::filesystem::path lookupFile =
        folder / "Orvex" / "Lumosphere Libraries" / "LIBS" / "librarylookupfile";
    std::shared_ptr<RecordingIpcc> ipcc = std::make_shared<RecordingIpcc>();
    std::shared_ptr<SharedData> sharedData = std::make_shared<SharedData>(
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
        OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
        SharedStorageConfigurationSettings::create(kAppId, ipcc, {}, true, false, nullptr, 3, 0, 0));
    std::atomic<int> backEndRequests{0};
    AccessorAPIImpl accessor{[this] { ++backEndRequests; }};

    std::mutex heardMutex;
    Heard heardSoFar;
};

// A lookup file of two libraries: "lib-a" with a path of its own, "lib-b" with the default path.
inline const char* const kLookupFile = R"({
  "elementTypes": ["application/vnd.orvex.element.graphic+mox", "application/vnd.orvex.element.image+mox", 7],
  "libraries": {
    "lib-a": {"name": "Alpha", "domain": "example.test", "path": "/libs", "elements": {
      "e-1": {"type": 0, "reps": [{"path": "/c/one.svg"}, {"path": "/c/one.PNG"}], "name": "One", "mod": 3,
              "local": true, "stockId": "s-1", "stockLicense": "Standard"},
      "e-2": {"type": 0, "reps": [{"path": "/c/two.svg"}], "name": "Two"},
      "e-3": {"type": 9, "reps": [{"path": "/c/three"}], "name": "Three"},
      "e-1": {"type": 0, "reps": [{"path": "/c/second.png"}], "name": "Second"}
    }},
    "lib-b": {"name": "Beta", "domain": "example.test", "elements": {
      "e-1": {"type": 1, "reps": [{}, {"name": "x"}, {"path": "/c/b.JPG"}], "name": "B", "local": "true",
              "mod": 2.5}
    }},
    "lib-bad": {"name": 5, "domain": "example.test", "elements": {"e-9": {"type": 0, "reps": [{"path": "/x.png"}]}}},
    "lib-c": {"name": "Gamma", "domain": "other.test", "elements": []}
  }
})";

// `depth` arrays, one inside the other.
inline std::string nestedArrays(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}
// Deep enough to overflow a small stack many times over in any reader that recurses per level.
inline constexpr size_t kOverflowingDepth = 100000;

inline const char* const kRefA1 = "cloud-asset://example.test/libs/lib-a;node=e-1";
inline const char* const kRefA2 = "cloud-asset://example.test/libs/lib-a;node=e-2";
inline const char* const kRefA3 = "cloud-asset://example.test/libs/lib-a;node=e-3";
inline const char* const kRefB1 = "cloud-asset://example.test/assets/orvex-libraries/lib-b;node=e-1";

} // namespace accessor_test
