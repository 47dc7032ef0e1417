#pragma once

// The two questions the accessor asks of the operating system about files.

#include <string>

namespace _orvexLumoLib {

// The canonical full path (UTF-8) of this process's executable; empty when it cannot be learned.
std::string currentExecutablePath();

// Whether both UTF-8 paths name the same existing file. Only absolute local paths are looked at: on
// Windows a share, a device or a "\\?\" path is refused before anything is opened.
bool isSameFile(const std::string& first, const std::string& second);

} // namespace _orvexLumoLib
