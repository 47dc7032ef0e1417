#pragma once

// The sink the settings make when the host gives none: one line per message,
//   <Level>: [<tag>](<queue id>): <message>(<source file> @ <line>)
// levels Trace to Warning on standard output, Error and Fatal on standard error, other levels nowhere.
// Lines are written whole under one mutex, so lines of different threads do not interleave.

#include <mutex>
#include <orvexLumoLib/Logger.h>
#include <ostream>
#include <string>

namespace _orvexLumoLib {

class DefaultLogger : public orvexLumoLib::Logger {
public:
    // Over std::cout and std::cerr.
    DefaultLogger();
    // Over other streams, which must outlive the logger.
    DefaultLogger(std::ostream& standardOutput, std::ostream& standardError);
    ~DefaultLogger() override;
    DefaultLogger(const DefaultLogger&) = delete;
    DefaultLogger& operator=(const DefaultLogger&) = delete;

    // Flushes standard output.
    void flush() override;
    void log(uint32_t level, const char* tag, const char* message, uint64_t queueId, const char* sourceFile,
             uint64_t line) override;

    // The line of one message, without its line end; empty for an unknown level.
    static std::string formatLine(uint32_t level, const char* tag, const char* message, uint64_t queueId,
                                  const char* sourceFile, uint64_t line);

private:
    std::ostream& standardOutput;
    std::ostream& standardError;
    std::mutex mutex;
};

// The level's name ("Trace" .. "Fatal"), or null for a level above Fatal.
const char* logLevelName(uint32_t level) noexcept;

} // namespace _orvexLumoLib
