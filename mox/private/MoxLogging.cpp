/*
 * Takes the library's log records, puts a version prefix on each message and hands them to one
 * process-wide logger. Until setLogger succeeds that is a DefaultLogger writing to standard error;
 * afterwards it is the installed object, or nothing if null was installed. The free log function
 * checks no level, so isLoggingEnabled has to be asked before it. The assertion helpers report
 * along the same path: logAssertion returns to its caller, while throwDataAssertion ends in an
 * exception.
 */
#include "OrvexMox/Logging.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string_view>

namespace OrvexMox {

namespace {

constexpr char kAssertionDomain[] = "mox.assertion.fail";
constexpr char kDataAssertionDomain[] = "mox.data.assertion.fail";
constexpr char kLoggerDomain[] = "mox.logger";

// Atomic so that a thread may change the threshold or install the logger while others log.
std::atomic<int> gThreshold{MOX_LOG_LEVEL_ERROR};
// A flag apart from the pointer, because null is a valid replacement that turns logging off and
// must differ from "not replaced yet".
std::atomic<bool> gLoggerReplaced{false};
std::atomic<Logger*> gReplacementLogger{nullptr};
// Serialises setters only, so that the first one wins; currentLogger reads without it.
std::mutex gSetLoggerMutex;

// Lives for the whole process: records may be written while static objects are destroyed.
DefaultLogger& defaultLogger() {
    static DefaultLogger* const instance = new DefaultLogger();
    return *instance;
}

// Null means that setLogger(nullptr) switched logging off, so callers must test the result.
Logger* currentLogger() {
    if (!gLoggerReplaced.load(std::memory_order_acquire)) {
        return &defaultLogger();
    }
    return gReplacementLogger.load(std::memory_order_acquire);
}

std::string_view textOrEmpty(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

std::string_view fileName(const char* file) {
    const std::string_view path = textOrEmpty(file);
    const auto separator = path.find_last_of("/\\");
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

// "YYYY-MM-DD HH:MM:SS" in UTC, without the C library's shared conversion buffers.
std::string formatUtc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    // floor rounds towards the past, so the time of day stays non-negative before the epoch too:
    // one second before it is day -1 at 23:59:59, not day 0 and -1 second.
    const auto seconds = floor<std::chrono::seconds>(when);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss time{seconds - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

} // namespace

Logger::~Logger() = default;

bool DefaultLogger::isEnabled(const char*, LogLevel level) {
    return static_cast<int>(level) >= gThreshold.load(std::memory_order_relaxed);
}

void DefaultLogger::log(const char* domain, LogLevel level, const char* file, int line, const char* function,
                        const char* message) {
    // The mutex is recursive because writeLine can come back here on the same thread: level NEVER
    // makes logLevelToString log an assertion, which goes through the current logger. That record
    // has level ALWAYS, so the recursion ends after one step.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    writeLine(std::cerr, domain, level, file, line, function, message);
}

void DefaultLogger::writeLine(std::ostream& out, const char* domain, LogLevel level, const char* file,
                              int line, const char* function, const char* message) {
    const auto now = std::chrono::system_clock::now();
    // May write an assertion record of its own (level NEVER), which then comes first.
    const char* levelText = logLevelToString(level);

    // One write per line keeps the line whole even on an unbuffered stream.
    std::string text;
    text.reserve(128);
    text.append(levelText).append(" ");
    text.append(formatUtc(now)).append(" ");
    text.append(textOrEmpty(domain)).append(" ");
    text.append(fileName(file)).append(":").append(std::to_string(line));
    text.append(" (").append(textOrEmpty(function)).append(") -- ");
    text.append(textOrEmpty(message)).append("\n");
    out << text;
    out.flush();
}

const char* logLevelToString(LogLevel level) {
    switch (level) {
    case MOX_LOG_LEVEL_TRACE:
        return "TRACE";
    case MOX_LOG_LEVEL_DEBUG:
        return "DEBUG";
    case MOX_LOG_LEVEL_INFO:
        return "INFO";
    case MOX_LOG_LEVEL_WARN:
        return "WARN";
    case MOX_LOG_LEVEL_ERROR:
        return "ERROR";
    case MOX_LOG_LEVEL_ALWAYS:
        return "ALWAYS";
    case MOX_LOG_LEVEL_NEVER:
        Detail::logAssertion("false", "MOX_LOG_LEVEL_NEVER should never be used for output.", __FILE__,
                             __LINE__, __func__);
        return "UNKNOWN";
    }
    return "UNKNOWN";
}

// Returns the old threshold so that a caller can restore it. Only DefaultLogger::isEnabled reads
// it; a replacement logger applies its own rule.
LogLevel setLogLevel(LogLevel level) {
    return static_cast<LogLevel>(gThreshold.exchange(static_cast<int>(level), std::memory_order_relaxed));
}

// Works once per process: the first call returns the default logger, later ones log an assertion
// and return null. The pointer is kept without ownership and cannot be swapped out again, so the
// object must outlive the last record.
Logger* setLogger(Logger* logger) {
    Logger* previous = nullptr;
    {
        std::lock_guard<std::mutex> lock(gSetLoggerMutex);
        if (!gLoggerReplaced.load(std::memory_order_relaxed)) {
            previous = &defaultLogger();
            // The pointer goes first, so that a reader who sees the flag also sees the pointer. In
            // the reverse order currentLogger could return null and records would be lost.
            gReplacementLogger.store(logger, std::memory_order_release);
            gLoggerReplaced.store(true, std::memory_order_release);
        }
    }
    if (!previous) {
        Detail::logAssertion("currentLogger == &defaultLogger",
                             "The default MOX Logger object has already been replaced!", __FILE__, __LINE__,
                             __func__);
        return nullptr;
    }
    // Runs after the lock is released, so a logger that itself calls setLogger does not deadlock.
    if (logger && logger->isEnabled(kLoggerDomain, MOX_LOG_LEVEL_INFO)) {
        // The replacement is already in force, so a failure to announce it must not reach the
        // caller.
        try {
            Logger::Stream notice;
            notice
                << "The default MOX logger has been replaced. Any further attempts to do so will be ignored.";
            log(kLoggerDomain, MOX_LOG_LEVEL_INFO, __FILE__, __LINE__, __func__, notice.str().c_str());
        } catch (...) {
        }
    }
    return previous;
}

bool isLoggingEnabled(const char* domain, LogLevel level) {
    Logger* logger = currentLogger();
    return logger && logger->isEnabled(domain, level);
}

void log(const char* domain, LogLevel level, const char* file, int line, const char* function,
         const char* message) {
    Logger* logger = currentLogger();
    if (!logger) {
        return;
    }
    const std::string text = "mox-kx v" + libraryVersion() + " " + std::string(textOrEmpty(message));
    logger->log(domain, level, file, line, function, text.c_str());
}

std::string libraryVersion() {
    return "7.1.1";
}

void assertionFailed(const char*, int, const std::string&) {}

namespace Detail {

std::string assertionText(const char* expression, const std::string& explanation) {
    std::string text = "Assertion failed: ";
    text.append(textOrEmpty(expression)).append(" -- ").append(explanation);
    return text;
}

// Swallows exceptions, even from a throwing logger or a failed allocation: the check is reported
// and the caller carries on.
void logAssertion(const char* expression, const std::string& explanation, const char* file, int line,
                  const char* function) {
    try {
        const std::string text = assertionText(expression, explanation);
        log(kAssertionDomain, MOX_LOG_LEVEL_ALWAYS, file, line, function, text.c_str());
        assertionFailed(file, line, text);
    } catch (...) {
    }
}

void throwDataAssertion(const char* expression, const std::string& explanation, const char* file, int line,
                        const char* function) {
    // Built outside the try block because the exception below needs it; a logger that throws must
    // not replace that exception.
    const std::string text = assertionText(expression, explanation);
    try {
        log(kDataAssertionDomain, MOX_LOG_LEVEL_ERROR, file, line, function, text.c_str());
    } catch (...) {
    }
    throw std::runtime_error(text);
}

} // namespace Detail

} // namespace OrvexMox
