#pragma once

// Counting captured log records by a piece of their text.

#include "CapturingLogger.h"

#include <string>

namespace OrvexTest {

inline size_t countRecordsContaining(const CapturingLogger& logger, const std::string& piece) {
    size_t count = 0;
    for (const auto& record : logger.records())
        count += record.message.find(piece) != std::string::npos ? 1 : 0;
    return count;
}

} // namespace OrvexTest
