/*
 * Turns each log call of the SDK into one core library record and hands it on at once, keeping no
 * state between calls.
 */
#include "HostSdkLogger.h"

#include <dovizoz/Logging.h>
#include <dovizoz/Threads.h>

namespace LumoLibManager::detail {

namespace {

class CoreLibraryLogger final : public orvexLumoLib::Logger {
public:
    // The core library's records carry their own time.
    bool wantsTimeStamp() override { return false; }
    bool isEnabled(uint32_t, const char*) override { return dovizoz::logging::LoggingIsEnabled(); }
    // The core library writes each record as it comes.
    void flush() override {}
    // The SDK's own time argument is left unnamed and unused; the record is stamped with the core
    // library's clock instead.
    void log(uint32_t level, const char* tag, const char* message, uint64_t, const char* sourceFile,
             uint64_t line) override {
        auto record = std::make_shared<dovizoz::logging::LogMessage>();
        record->severity = static_cast<int>(level);
        // A null tag or message becomes empty text, since assigning a null pointer to a
        // std::string is undefined.
        record->category = tag ? tag : "";
        record->threadId = dovizoz::threads::GetCurrentThreadID();
        record->time = dovizoz::logging::CurrentLogTime();
        record->text = message ? message : "";
        // Without a file name the line number is dropped too.
        if (sourceFile) {
            record->source = {sourceFile, static_cast<uint32_t>(line), {}};
        }
        dovizoz::logging::Log(std::move(record));
    }
};

} // namespace

std::shared_ptr<orvexLumoLib::Logger> createSdkLogger() {
    return std::make_shared<CoreLibraryLogger>();
}

} // namespace LumoLibManager::detail
