/*
 * Calls a queued task and turns whatever it throws into a log entry, so that nothing leaves
 * dispatchTask. The logging step swallows its own exceptions as well, because one that escaped a
 * noexcept function would call std::terminate.
 */
#include "TaskDispatch.h"

#include "OrvexMox/Logging.h"

#include <exception>
#include <string>

namespace OrvexMox::Detail {

namespace {

constexpr const char* kExceptionDomain = "mox.exception";

void logDispatchFailure(const char* text, const char* file, int line, const char* function) noexcept {
    try {
        if (isLoggingEnabled(kExceptionDomain, MOX_LOG_LEVEL_ERROR)) {
            log(kExceptionDomain, MOX_LOG_LEVEL_ERROR, file, line, function, text);
        }
    } catch (...) {
    }
}

} // namespace

void dispatchTask(const TaskQueue::Task& task, const char* file, int line, const char* function) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        // Building the message allocates and may throw too; the entry is then lost.
        try {
            const std::string text = std::string("Exception caught in task dispatch: ") + e.what();
            logDispatchFailure(text.c_str(), file, line, function);
        } catch (...) {
        }
    } catch (...) {
        logDispatchFailure("Unknown exception caught in task dispatch", file, line, function);
    }
}

} // namespace OrvexMox::Detail
