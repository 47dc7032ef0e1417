#pragma once

// The two questions the accessor asks of the operating system about files.

#include <string>

namespace _orvexLumoLib {

// The canonical full path (UTF-8) of this process's executable; empty when it cannot be learned.
std::string currentExecutablePath();

// Whether both UTF-8 paths name the same existing file. Only paths that `isLocalFilePath` takes are
// looked at; any other is refused before anything is opened.
bool isSameFile(const std::string& first, const std::string& second);

// An absolute path on this machine's own file system: on Windows a drive path none of whose components
// names a device, so neither a share, nor a device, nor a "\\?\" or "\\.\" path.
bool isLocalFilePath(const std::string& path);

} // namespace _orvexLumoLib
