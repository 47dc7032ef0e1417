/*
 * Records log output in memory so tests can query it by domain. The first call of installed()
 * creates the logger and passes it to OrvexMox::setLogger; after that, log, recordsOf and clear
 * share one mutex, so a test may read while other threads log. Records pile up across tests until
 * clear is called.
 */
#pragma once

// A data-library logger that keeps every record. The data library accepts one replacement per
// process, so a test program installs it once and shares it.

#include "OrvexMox/Logging.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class CapturingMoxLogger final : public OrvexMox::Logger {
public:
    struct Record {
        std::string domain;
        OrvexMox::LogLevel level;
        std::string function;
        std::string message;
    };

    static CapturingMoxLogger& installed() {
        // A function-local static is initialised once even under concurrent first calls, so
        // setLogger runs once here. The object is not deleted, so logging during static
        // destruction still finds it.
        static CapturingMoxLogger* logger = [] {
            auto* created = new CapturingMoxLogger;
            OrvexMox::setLogger(created);
            return created;
        }();
        return *logger;
    }

    bool isEnabled(const char*, OrvexMox::LogLevel) override { return true; }
    void log(const char* domain, OrvexMox::LogLevel level, const char*, int, const char* function,
             const char* message) override {
        std::lock_guard<std::mutex> lock(mutex);
        kept.push_back({domain, level, function, message});
    }

    std::vector<Record> recordsOf(const std::string& domain) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Record> found;
        for (const Record& record : kept) {
            if (record.domain == domain) {
                found.push_back(record);
            }
        }
        return found;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        kept.clear();
    }

private:
    std::mutex mutex;
    std::vector<Record> kept;
};

} // namespace testsupport
