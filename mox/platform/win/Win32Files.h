#pragma once

// What the Win32 defaults share: long UTF-16 paths and the moves and deletions that the folder
// operations also use.

#include <OrvexMox/PlatformFunctions.h>
#include <string>
#include <windows.h>

namespace OrvexMox::win32 {

// The long UTF-16 form of a UTF-8 path; false with ERROR_INVALID_NAME for text that is not UTF-8.
bool longPath(const std::string& path, std::wstring& wide, ErrorOut outError);
bool attributes(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data);
bool isDotOrDotDot(const wchar_t* name);

bool moveFileWide(const std::wstring& from, const std::wstring& to, uint32_t flags, ErrorOut outError);
bool deleteItemWide(const std::wstring& path, ErrorOut outError);
bool createDirectoryWide(const std::wstring& path, bool withIntermediates, ErrorOut outError);
bool copyDirectoryWide(const std::wstring& from, const std::wstring& to, ErrorOut outError);
bool moveDirectoryWide(const std::wstring& from, const std::wstring& to, ErrorOut outError);

} // namespace OrvexMox::win32
