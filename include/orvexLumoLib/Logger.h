#pragma once

// The SDK's pluggable log sink. A host may put its own into the configuration settings; without one the
// SDK writes to the process's standard output and standard error.

#include <cstdint>

namespace orvexLumoLib {

/// Log levels as the sink receives them.
enum LogLevel : uint32_t {
    kLogLevelTrace = 0,
    kLogLevelDebug = 1,
    kLogLevelInfo = 2,
    kLogLevelWarning = 3,
    kLogLevelError = 4,
    kLogLevelFatal = 5,
};

class Logger {
public:
    virtual ~Logger() = default;

    /// Whether messages get the local date and time in front.
    virtual bool wantsTimeStamp() { return true; }
    /// Asked before each message that passed the SDK's own threshold; `tag` names the component.
    virtual bool isEnabled(uint32_t level, const char* tag) {
        (void)level;
        (void)tag;
        return true;
    }
    /// Called after every message of level Error.
    virtual void flush() = 0;
    /// `queueId`: 0 main, 1 callback, 2 background, 3 any other thread. `sourceFile` may be null.
    virtual void log(uint32_t level, const char* tag, const char* message, uint64_t queueId,
                     const char* sourceFile, uint64_t line) = 0;
};

} // namespace orvexLumoLib
