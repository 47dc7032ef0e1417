/*
 * Puts one warning on record for a host callable that threw, called by callHost from its catch
 * block. Making or writing the record may throw too; that is swallowed here, since leaving a
 * noexcept function would end the process.
 */
#include "HostCallbacks.h"

#include "ErrorCodes.h"

#include <dovizoz/Logging.h>
#include <dovizoz/Threads.h>

namespace LumoLibManager::detail {

void logHostCallableFailure() noexcept {
    try {
        if (!dovizoz::logging::LoggingIsEnabled()) {
            return;
        }
        auto record = std::make_shared<dovizoz::logging::LogMessage>();
        record->severity = dovizoz::logging::kSeverityWarning;
        record->category = kLogCategory;
        record->threadId = dovizoz::threads::GetCurrentThreadID();
        record->time = dovizoz::logging::CurrentLogTime();
        record->text = "A callable of the host ended with an exception";
        dovizoz::logging::Log(std::move(record));
    } catch (...) {
    }
}

} // namespace LumoLibManager::detail
