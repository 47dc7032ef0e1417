/*
 * Formats a message as one line and writes it to one of two streams chosen by its level. The text
 * is built before the mutex is taken, so the lock covers just the write and the flush. The streams
 * are held by reference and are not closed here.
 */
#include "settings/DefaultLogger.h"

#include <iostream>
#include <iterator>

namespace _orvexLumoLib {

const char* logLevelName(uint32_t level) noexcept {
    static constexpr const char* kNames[] = {"Trace", "Debug", "Info", "Warning", "Error", "Fatal"};
    // The bound check comes first, since the level is a plain number from the caller: 5 gives
    // "Fatal", 6 gives null.
    return level < std::size(kNames) ? kNames[level] : nullptr;
}

DefaultLogger::DefaultLogger()
    : DefaultLogger(std::cout, std::cerr) {}

DefaultLogger::DefaultLogger(std::ostream& output, std::ostream& errors)
    : standardOutput(output)
    , standardError(errors) {}

DefaultLogger::~DefaultLogger() {
    flush();
}

void DefaultLogger::flush() {
    std::lock_guard<std::mutex> lock(mutex);
    standardOutput.flush();
}

std::string DefaultLogger::formatLine(uint32_t level, const char* tag, const char* message, uint64_t queueId,
                                      const char* sourceFile, uint64_t line) {
    const char* name = logLevelName(level);
    if (!name) {
        return {};
    }
    std::string text = name;
    text += ": [";
    text += tag ? tag : "";
    text += "](";
    text += std::to_string(queueId);
    text += "): ";
    text += message ? message : "";
    if (sourceFile) {
        text += "(";
        text += sourceFile;
        text += " @ ";
        text += std::to_string(line);
        text += ")";
    }
    return text;
}

void DefaultLogger::log(uint32_t level, const char* tag, const char* message, uint64_t queueId,
                        const char* sourceFile, uint64_t line) {
    // Without this return an unknown level would get an empty text and still write a blank line.
    if (level > orvexLumoLib::kLogLevelFatal) {
        return;
    }
    const std::string text = formatLine(level, tag, message, queueId, sourceFile, line);
    std::ostream& stream = level >= orvexLumoLib::kLogLevelError ? standardError : standardOutput;
    std::lock_guard<std::mutex> lock(mutex);
    stream << text << '\n';
    stream.flush();
}

} // namespace _orvexLumoLib
