#pragma once

// An SDK log sink (orvexLumoLib::Logger) for tests: keeps every line it is given, from any thread.

#include <cstdint>
#include <mutex>
#include <orvexLumoLib/Logger.h>
#include <string>
#include <vector>

namespace testsupport {

class RecordingSdkLogger : public orvexLumoLib::Logger {
public:
    struct Line {
        uint32_t level;
        std::string tag;
        std::string message;
    };

    bool wantsTimeStamp() override { return false; }
    void flush() override {}
    void log(uint32_t level, const char* tag, const char* message, uint64_t, const char*, uint64_t) override {
        std::lock_guard lock(mutex);
        lines.push_back({level, tag ? tag : "", message ? message : ""});
    }

    std::vector<Line> all() const {
        std::lock_guard lock(mutex);
        return lines;
    }
    // Whether a line holds the text.
    bool contains(const std::string& text) const {
        for (const Line& line : all()) {
            if (line.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

} // namespace testsupport
