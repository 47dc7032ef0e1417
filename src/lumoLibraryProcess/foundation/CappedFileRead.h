#pragma once

// Reads a small file that another process or the user may have left behind, so that its size is
// bounded before its whole text is held in memory.

#include <cstdint>
#include <memory>
#include <string>

namespace OrvexMox {
class DataBuffer;
}

namespace _orvexLumoLib {

// Far above what the runtime-settings file or the lookup file ever hold.
constexpr uint64_t kSmallFileByteLimit = 4 * 1024 * 1024;

// The whole file at `path`; empty when it cannot be read or holds more than `limit` bytes, as if it
// were unreadable.
std::shared_ptr<OrvexMox::DataBuffer> readCappedFile(const std::string& path,
                                                     uint64_t limit = kSmallFileByteLimit);

} // namespace _orvexLumoLib
