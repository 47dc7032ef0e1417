#pragma once

// The long form of Windows paths ("\\?\C:\..." and "\\?\UNC\server\share\..."), which lifts the classic
// limit of 260 characters, and the conversion between Windows file times and seconds since 1970.

#include <cstdint>
#include <string>

namespace OrvexMox {

// '/' becomes '\'. With the prefix, an absolute drive or UNC path gets the long form with its "." and
// ".." steps resolved and repeated separators collapsed (the long form hands them to the file system
// literally); relative, drive-relative and drive-less rooted paths are returned without prefix.
std::string toLongPath(const std::string& path, bool addPrefix);

// 100-nanosecond ticks since 1601-01-01 to whole seconds since 1970-01-01 (fractions dropped), and back.
int64_t fileTimeToUnixTime(uint64_t fileTime);
uint64_t unixTimeToFileTime(int64_t unixTime);

#ifdef _WIN32
std::wstring toLongWidePath(const std::string& path, bool addPrefix);
// toLongWidePath with the prefix as a malloc'ed copy that the caller frees; null for null.
wchar_t* toLongWidePathCString(const char* path);
#endif

} // namespace OrvexMox
