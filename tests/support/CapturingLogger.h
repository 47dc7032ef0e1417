#pragma once

// A logger that keeps the data library's records for tests to inspect. It replaces the default
// logger the first time `install()` is called in a test program (the data library allows one
// replacement per process), so call `install()` before anything else calls OrvexMox::setLogger.

#include "OrvexMox/Logging.h"

#include <mutex>
#include <string>
#include <vector>

namespace OrvexTest {

struct LogRecord {
    std::string domain;
    OrvexMox::LogLevel level;
    std::string file;
    int line;
    std::string function;
    std::string message;
};

class CapturingLogger : public OrvexMox::Logger {
public:
    CapturingLogger() = default;

    static CapturingLogger& install() {
        static CapturingLogger* const instance = [] {
            auto* logger = new CapturingLogger();
            OrvexMox::setLogger(logger);
            return logger;
        }();
        return *instance;
    }

    bool isEnabled(const char*, OrvexMox::LogLevel level) override {
        std::lock_guard<std::mutex> lock(mMutex);
        return level >= mThreshold;
    }

    void log(const char* domain, OrvexMox::LogLevel level, const char* file, int line, const char* function,
             const char* message) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mRecords.push_back({text(domain), level, text(file), line, text(function), text(message)});
    }

    // Records of levels below the threshold are not asked for; everything is enabled by default.
    void setThreshold(OrvexMox::LogLevel level) {
        std::lock_guard<std::mutex> lock(mMutex);
        mThreshold = level;
    }

    std::vector<LogRecord> records() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRecords;
    }

    std::vector<LogRecord> recordsInDomain(const std::string& domain) const {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<LogRecord> found;
        for (const auto& record : mRecords) {
            if (record.domain == domain) {
                found.push_back(record);
            }
        }
        return found;
    }

    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mRecords.clear();
    }

private:
    static std::string text(const char* value) { return value ? value : ""; }

    mutable std::mutex mMutex;
    OrvexMox::LogLevel mThreshold = OrvexMox::MOX_LOG_LEVEL_TRACE;
    std::vector<LogRecord> mRecords;
};

} // namespace OrvexTest
