#pragma once

// A messaging object for tests that connects nothing: every end point is known and running, and every
// message counts as sent, or fails with `sendResult` when that is not 0.

#include <atomic>
#include <cstdint>
#include <memory>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>
#include <string>

namespace testsupport {

class QuietIpcc : public orvexLumoLib::InterProcessCommunicationAndControl {
public:
    bool initialize(const std::string&, const std::string&, const std::string&) override { return true; }
    void shutdown() override {}
    bool checkEndpoint(const std::string&) override { return true; }
    bool isEndpointRunning(const std::string&) override { return true; }
    bool launchEndpoint(const std::string&, bool, const std::string&) override { return true; }
    int32_t sendMessage(const std::string&, const std::string&) override { return sendResult; }
    void
    setMessageDelegate(const std::shared_ptr<orvexLumoLib::InterProcessControlMessageDelegate>&) override {}

    std::atomic<int32_t> sendResult{0};
};

} // namespace testsupport
