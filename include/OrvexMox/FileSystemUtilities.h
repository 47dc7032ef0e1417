#pragma once

#include <memory>
#include <string>

namespace OrvexMox {

class DataBuffer;
class Error;

namespace FileSystemUtilities {

// The whole file at `path` (UTF-8). The buffer's bytes are followed by one NUL byte beyond its
// size. When the file cannot be opened, sized or read: no buffer, and the reason in `error`.
std::shared_ptr<DataBuffer> readDataAtPath(const std::string& path, std::shared_ptr<Error>* error);

} // namespace FileSystemUtilities
} // namespace OrvexMox
