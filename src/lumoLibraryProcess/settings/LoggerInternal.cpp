#include "settings/LoggerInternal.h"

#include "queues/EnhancedTaskQueue.h"

#include <ctime>

namespace _orvexLumoLib {

std::string localTimeStampPrefix() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &now) != 0) {
        return {};
    }
#else
    if (!localtime_r(&now, &local)) {
        return {};
    }
#endif
    char buffer[100];
    // The weekday in full, then the locale's date and time: "%c" would name the weekday a second time.
    const size_t length = std::strftime(buffer, sizeof buffer, "%A %x %X: ", &local);
    return std::string(buffer, length);
}

LoggerInternal::LoggerInternal(std::shared_ptr<orvexLumoLib::Logger> messageSink, int32_t threshold)
    : sink(std::move(messageSink))
    , level(threshold) {}

bool LoggerInternal::isEnabled(uint32_t messageLevel, const char* tag) const {
    return sink && static_cast<int64_t>(level) <= static_cast<int64_t>(messageLevel) &&
           sink->isEnabled(messageLevel, tag);
}

void LoggerInternal::log(uint32_t messageLevel, const char* tag, std::string_view message,
                         LogSource where) const {
    if (isEnabled(messageLevel, tag)) {
        write(messageLevel, tag, message, where);
    }
}

void LoggerInternal::write(uint32_t messageLevel, const char* tag, std::string_view message,
                           const LogSource& where) const {
    std::string text = sink->wantsTimeStamp() ? localTimeStampPrefix() : std::string();
    text += message;
    sink->log(messageLevel, tag, text.c_str(), static_cast<uint64_t>(currentTaskQueueIdForLogging()),
              where.file, where.line);
    // Fatal too: a process about to end must not lose its last words in a buffer.
    if (messageLevel >= orvexLumoLib::kLogLevelError) {
        sink->flush();
    }
}

} // namespace _orvexLumoLib
