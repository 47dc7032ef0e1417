#pragma once

// The SDK's logging front end over the host's sink. A message passes when its level reaches the
// threshold and the sink wants its tag and level; it then gets the local date and time in front (when
// the sink wants that), the calling thread's queue id and its source location, and an Error is
// followed by a flush of the sink.

#include <cstdint>
#include <memory>
#include <orvexLumoLib/Logger.h>
#include <string>
#include <string_view>
#include <utility>

namespace _orvexLumoLib {

// The file and line of a log call, filled in at the call site as std::source_location would be; the
// compilers' own builtins serve every compiler the SDK is built with, the clang of the fuzz build too.
struct LogSource {
    const char* file;
    uint32_t line;

    static constexpr LogSource current(const char* file = __builtin_FILE(),
                                       uint32_t line = __builtin_LINE()) {
        return {file, line};
    }
};

class LoggerInternal {
public:
    // Warning: Trace, Debug and Info messages are dropped.
    static constexpr int32_t kDefaultLevel = 3;

    // An empty sink logs nothing.
    LoggerInternal(std::shared_ptr<orvexLumoLib::Logger> sink, int32_t level);

    // Whether a message of this level and tag would be passed on; callers whose text is costly to
    // build ask first, or use logLazily.
    bool isEnabled(uint32_t messageLevel, const char* tag) const;

    void log(uint32_t messageLevel, const char* tag, std::string_view message,
             LogSource where = LogSource::current()) const;

    // Builds the text (`makeMessage()`, convertible to std::string_view) only for a message that passes.
    template <class MakeMessage>
    void logLazily(uint32_t messageLevel, const char* tag, MakeMessage&& makeMessage,
                   LogSource where = LogSource::current()) const {
        if (isEnabled(messageLevel, tag)) {
            const auto& message = std::forward<MakeMessage>(makeMessage)();
            write(messageLevel, tag, message, where);
        }
    }

    const std::shared_ptr<orvexLumoLib::Logger> sink;
    const int32_t level;

private:
    void write(uint32_t messageLevel, const char* tag, std::string_view message,
               const LogSource& where) const;
};

// "<weekday> <the locale's date and time>: " for now in local time; empty when it cannot be made.
std::string localTimeStampPrefix();

} // namespace _orvexLumoLib
