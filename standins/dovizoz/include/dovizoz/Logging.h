#pragma once

// Log records. They go to standard error, or to the file named by DOVIZOZ_LOG_FILE, or to a sink
// that the host installs.

#include <chrono>
#include <cstdint>
#include <dovizoz/Export.h>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace dovizoz::logging {

enum Severity : int {
    kSeverityTrace = 0,
    kSeverityDebug = 1,
    kSeverityInfo = 2,
    kSeverityWarning = 3,
    kSeverityError = 4,
    kSeverityFatal = 5,
};

using PropertyValue = std::variant<int64_t, double, bool, std::string>;
using LogTime = std::chrono::sys_time<std::chrono::microseconds>;

struct SourceLocation {
    std::string file;
    uint32_t line = 0;
    std::string function;
};

struct LogMessage {
    int severity = kSeverityInfo;
    std::string category;
    uint32_t threadId = 0;
    LogTime time{}; // UTC
    std::string text;
    std::vector<std::pair<std::string, PropertyValue>> properties;
    SourceLocation source;

    void AddProperty(std::string name, PropertyValue value) {
        properties.emplace_back(std::move(name), std::move(value));
    }
};

// On unless DOVIZOZ_LOGGING is "0" or "off", or the host switched it off.
DOVIZOZ_API bool LoggingIsEnabled();
DOVIZOZ_API void SetLoggingEnabled(bool enabled);
// Writes the record when logging is on; a null pointer is ignored.
DOVIZOZ_API void Log(std::shared_ptr<LogMessage> message);

using LogSink = std::function<void(const LogMessage&)>;
// Replaces where records go; an empty sink restores the default.
DOVIZOZ_API void SetLogSink(LogSink sink);
// The one-line text form in which the default sink writes a record.
DOVIZOZ_API std::string FormatLogMessage(const LogMessage& message);

// The current UTC time at microsecond resolution.
DOVIZOZ_API LogTime CurrentLogTime();

} // namespace dovizoz::logging
