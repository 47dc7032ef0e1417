#pragma once

// The frame of the host layer's tests: the SDK doubles in the SDK's place, a short bound for every wait,
// and the core library's log and trace sinks recording what the host layer writes.

#include "HostFakes.h"
#include "HostSdk.h"
#include "HostWaits.h"

#include <LumoLibManager/LumoLibManager.h>
#include <chrono>
#include <dovizoz/Debug.h>
#include <dovizoz/Logging.h>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

namespace host_test {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kShortBound{300};

/// Records the core library's log messages and trace texts.
class CoreLibrarySinks {
public:
    CoreLibrarySinks() {
        dovizoz::logging::SetLogSink([this](const dovizoz::logging::LogMessage& message) {
            std::lock_guard lock(_mutex);
            _messages.push_back(message);
        });
        dovizoz::debug::SetTraceSink([this](int level, std::string_view category, std::string_view text) {
            std::lock_guard lock(_mutex);
            _traces.push_back({level, std::string(category), std::string(text)});
        });
    }
    ~CoreLibrarySinks() {
        dovizoz::logging::SetLogSink({});
        dovizoz::debug::SetTraceSink({});
    }

    struct TraceText {
        int level;
        std::string category;
        std::string text;
    };

    std::vector<dovizoz::logging::LogMessage> messages() const {
        std::lock_guard lock(_mutex);
        return _messages;
    }
    std::vector<TraceText> traces() const {
        std::lock_guard lock(_mutex);
        return _traces;
    }
    /// The messages of the host layer's failure log.
    std::vector<dovizoz::logging::LogMessage> failures() const {
        std::vector<dovizoz::logging::LogMessage> found;
        for (const auto& message : messages()) {
            if (message.text == "Request ended in failure") {
                found.push_back(message);
            }
        }
        return found;
    }
    void clear() {
        std::lock_guard lock(_mutex);
        _messages.clear();
        _traces.clear();
    }

private:
    mutable std::mutex _mutex;
    std::vector<dovizoz::logging::LogMessage> _messages;
    std::vector<TraceText> _traces;
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        LumoLibManager::detail::setHostSdkForTesting(sdk);
        LumoLibManager::detail::setHostWaitBoundForTesting(kShortBound);
    }
    void TearDown() override {
        LumoLibManager::ResetLibraryChangeListener();
        LumoLibManager::detail::setHostSdkForTesting(nullptr);
        LumoLibManager::detail::setHostWaitBoundForTesting(0ms);
    }

    FakeManager& manager() { return *sdk->fakeManager; }
    /// The manager as the host layer sees it once the SDK is up.
    FakeManager& readyManager() {
        manager().initialized = true;
        return manager();
    }

    std::shared_ptr<FakeHostSdk> sdk = std::make_shared<FakeHostSdk>();
    CoreLibrarySinks sinks;
};

/// Measures how long a call took.
template <typename Call>
std::chrono::milliseconds timed(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

} // namespace host_test
