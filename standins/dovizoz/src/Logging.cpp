/*
 * Turns log messages into single lines of text and passes them to an installed sink or, without
 * one, to the shared output. Log drops null messages and those that arrive while logging is off,
 * then picks the sink; the default path formats with FormatLogMessage and adds the line break. The
 * switch and the sink live in one process-wide state that is created on first use, which is also
 * when the environment is read.
 */
#include "Environment.h"
#include "Output.h"

#include <atomic>
#include <cstdio>
#include <dovizoz/Logging.h>
#include <dovizoz/Serialization.h>
#include <mutex>

namespace dovizoz::logging {

namespace {

struct LogState {
    LogState() {
        const std::optional<std::string> setting = detail::environmentVariable("DOVIZOZ_LOGGING");
        // Only the exact values "0" and "off" turn logging off; an unset variable or "OFF" leaves
        // it on.
        enabled = !(setting && (*setting == "0" || *setting == "off"));
    }

    std::atomic<bool> enabled;
    std::mutex mutex;
    std::shared_ptr<const LogSink> sink;
};

LogState& state() {
    // Never deleted, so code that logs while the process exits still finds it.
    static LogState* logState = new LogState;
    return *logState;
}

const char* severityName(int severity) {
    switch (severity) {
    case kSeverityTrace:
        return "TRACE";
    case kSeverityDebug:
        return "DEBUG";
    case kSeverityInfo:
        return "INFO";
    case kSeverityWarning:
        return "WARNING";
    case kSeverityError:
        return "ERROR";
    case kSeverityFatal:
        return "FATAL";
    default:
        return nullptr;
    }
}

std::string formatTime(LogTime time) {
    using namespace std::chrono;
    // Flooring, not truncating, keeps the clock part non-negative for times before 1970. A time
    // 1,500,000 microseconds after the epoch gives "1970-01-01T00:00:01.500000Z".
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[40];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()),
                  static_cast<long long>(clock.subseconds().count()));
    return text;
}

std::string formatValue(const PropertyValue& value) {
    return std::visit([](const auto& v) { return serialization::GetJSONUTF8String(v, false); }, value);
}

} // namespace

bool LoggingIsEnabled() {
    return state().enabled;
}

void SetLoggingEnabled(bool enabled) {
    state().enabled = enabled;
}

void Log(std::shared_ptr<LogMessage> message) {
    if (!message || !LoggingIsEnabled()) {
        return;
    }
    // The sink is called after the lock is released, so it may log or replace the sink itself
    // without a deadlock. The copied pointer keeps it alive if another thread replaces it
    // meanwhile.
    std::shared_ptr<const LogSink> sink;
    {
        LogState& logState = state();
        std::lock_guard lock(logState.mutex);
        sink = logState.sink;
    }
    if (sink) {
        (*sink)(*message);
    } else {
        detail::writeOutput(FormatLogMessage(*message) + "\n");
    }
}

void SetLogSink(LogSink sink) {
    LogState& logState = state();
    std::lock_guard lock(logState.mutex);
    // An empty function brings the default output back.
    logState.sink = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
}

std::string FormatLogMessage(const LogMessage& message) {
    std::string line = formatTime(message.time) + " ";
    const char* severity = severityName(message.severity);
    // A severity without a name appears as its number.
    line += severity ? severity : std::to_string(message.severity);
    line += " " + message.category + " [" + std::to_string(message.threadId) + "] " + message.text;
    if (!message.properties.empty()) {
        line += " {";
        for (size_t i = 0; i < message.properties.size(); ++i) {
            line += (i ? ", " : "") + message.properties[i].first + ": " +
                    formatValue(message.properties[i].second);
        }
        line += "}";
    }
    if (!message.source.file.empty() || !message.source.function.empty()) {
        line += " (" + message.source.file + ":" + std::to_string(message.source.line) + " " +
                message.source.function + ")";
    }
    return line;
}

LogTime CurrentLogTime() {
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

} // namespace dovizoz::logging
