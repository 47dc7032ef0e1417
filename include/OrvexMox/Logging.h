#pragma once

// Diagnostics of the data library: one process-wide, replaceable sink, a threshold for the built-in
// sink, and the assertion records written when an internal check fails.

#include <mutex>
#include <ostream>
#include <sstream>
#include <string>

namespace OrvexMox {

enum LogLevel : int {
    MOX_LOG_LEVEL_TRACE = 0,
    MOX_LOG_LEVEL_DEBUG = 1,
    MOX_LOG_LEVEL_INFO = 2,
    MOX_LOG_LEVEL_WARN = 3,
    MOX_LOG_LEVEL_ERROR = 4,
    MOX_LOG_LEVEL_ALWAYS = 5,
    // Never the level of a record; as a threshold it turns the built-in sink's levels off.
    MOX_LOG_LEVEL_NEVER = 6,
};

// The sink of every record. Thread safety: the library calls a logger from any thread at once, so an
// implementation keeps its own state safe for that.
class Logger {
public:
    // Log statements build their message text in one of these.
    class Stream : public std::ostringstream {};

    virtual ~Logger();
    virtual bool isEnabled(const char* domain, LogLevel level) = 0;
    // `message` already carries the library version prefix. The texts are valid during the call only.
    virtual void log(const char* domain, LogLevel level, const char* file, int line, const char* function,
                     const char* message) = 0;
};

// Writes one line per record to standard error; lines of concurrent writers never interleave.
// Thread safety: both members may be called from any thread at once; a recursive mutex keeps each
// line whole.
class DefaultLogger : public Logger {
public:
    bool isEnabled(const char* domain, LogLevel level) override;
    // Writes whatever it is given: the threshold is for isEnabled.
    void log(const char* domain, LogLevel level, const char* file, int line, const char* function,
             const char* message) override;

    // "LEVEL YYYY-MM-DD HH:MM:SS domain file:line (function) -- message" and a newline, in UTC, where
    // file is the name after the last '/' or '\'.
    static void writeLine(std::ostream& out, const char* domain, LogLevel level, const char* file, int line,
                          const char* function, const char* message);

private:
    // Re-entrant: writing a record of level NEVER first writes an assertion record from inside the write.
    std::recursive_mutex mMutex;
};

const char* logLevelToString(LogLevel level);
// Returns the previous threshold.
LogLevel setLogLevel(LogLevel level);
// Replaces the current logger, once per process; later calls are refused (null result). A null
// logger turns the data library's logging off for good. The data library never deletes the logger.
Logger* setLogger(Logger* logger);
bool isLoggingEnabled(const char* domain, LogLevel level);
// Hands the record to the current logger with the library version prefix; callers ask
// isLoggingEnabled first.
void log(const char* domain, LogLevel level, const char* file, int line, const char* function,
         const char* message);
std::string libraryVersion();

// Called after each logged assertion record; the code after the failed check goes on.
void assertionFailed(const char* file, int line, const std::string& message);

namespace Detail {

// "Assertion failed: <expression> -- <explanation>"
std::string assertionText(const char* expression, const std::string& explanation);
// Logged form: level ALWAYS in "mox.assertion.fail", then assertionFailed. Never throws.
void logAssertion(const char* expression, const std::string& explanation, const char* file, int line,
                  const char* function);
// Data form: level ERROR in "mox.data.assertion.fail", then std::runtime_error with the same text.
[[noreturn]] void throwDataAssertion(const char* expression, const std::string& explanation, const char* file,
                                     int line, const char* function);

} // namespace Detail

} // namespace OrvexMox

// One log statement: nothing is formatted unless the record would be kept, and nothing it throws
// leaves the statement. `streamed` is what follows `stream <<`, e.g. "value " << 3.
#define MOX_LOG(domain, level, streamed)                                                                     \
    do {                                                                                                     \
        if (::OrvexMox::isLoggingEnabled((domain), (level))) {                                               \
            try {                                                                                            \
                ::OrvexMox::Logger::Stream moxLogStream_;                                                    \
                moxLogStream_ << streamed;                                                                   \
                ::OrvexMox::log((domain), (level), __FILE__, __LINE__, __func__,                             \
                                moxLogStream_.str().c_str());                                                \
            } catch (...) {                                                                                  \
            }                                                                                                \
        }                                                                                                    \
    } while (false)

// A logged assertion: when `condition` fails, writes the record and goes on. Evaluates to the
// condition, so that callers can take their fallback: `if (!MOX_ASSERT(p, "no parent")) return;`
#define MOX_ASSERT(condition, explanation)                                                                   \
    ((condition)                                                                                             \
         ? true                                                                                              \
         : (::OrvexMox::Detail::logAssertion(#condition, (explanation), __FILE__, __LINE__, __func__),       \
            false))

// A data assertion: when `condition` fails, writes the record and throws std::runtime_error.
#define MOX_DATA_ASSERT(condition, explanation)                                                              \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            ::OrvexMox::Detail::throwDataAssertion(#condition, (explanation), __FILE__, __LINE__, __func__); \
        }                                                                                                    \
    } while (false)
