#pragma once

// Helpers for the tests that run the messaging stand-ins across processes.

#include <chrono>
#include <condition_variable>
#include <corvid/CorvidMessage.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace standins_test {

// A fresh messaging home for one test, named by the environment for this process and its children.
// Make it while no messaging thread runs (a member of the fixture, made before its SetUp, or after
// the test released every instance): those threads read the environment as they start programs.
class ScopedMessagingHome {
public:
    ScopedMessagingHome();
    ~ScopedMessagingHome();
    ScopedMessagingHome(const ScopedMessagingHome&) = delete;
    ScopedMessagingHome& operator=(const ScopedMessagingHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void writeRegistry(const std::string& json) const;

private:
    std::filesystem::path path_;
};

void setEnvironment(const char* name, const std::string& value);
void unsetEnvironment(const char* name);

// The folder of the running test program, where the helper programs are built too.
std::filesystem::path programFolder();
std::filesystem::path helperProgram(const std::string& stem);
// Registry JSON text of one end point that runs the test peer under `name`.
std::string peerRegistryEntry(const std::string& name);
std::string jsonString(const std::string& text);

bool killProcess(uint64_t processId);
uint64_t ownProcessId();

// Polls `condition` until it holds or `limit` passes (the limit is only reached when a test fails).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

struct Received {
    std::string type;
    std::string payload;
    std::string sourceName;
    uint64_t sourceProcessId = 0;
    bool suite = false;
};

// A listener that records what reaches it.
class RecordingListener : public orvex::corvid::api5::ICorvidMessageListener {
public:
    void OnMessage(const orvex::corvid::api5::CorvidMessage& message) override;

    // The first message that matches, waiting for it up to `limit`.
    std::optional<Received> waitFor(const std::function<bool(const Received&)>& match,
                                    std::chrono::milliseconds limit = std::chrono::milliseconds(20000));
    std::optional<Received> waitForType(const std::string& type,
                                        std::chrono::milliseconds limit = std::chrono::milliseconds(20000));
    std::vector<Received> all() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Received> received_;
};

// Sends a suite message of `type` with `payload` and returns the dispatcher's result.
int32_t sendText(orvex::corvid::api5::ICorvidMessageDispatcher* dispatcher, const std::string& type,
                 const std::string& payload);

} // namespace standins_test
