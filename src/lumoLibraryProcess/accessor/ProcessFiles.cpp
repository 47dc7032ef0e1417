/*
 * Finds the running program's own path and decides whether two paths lead to the same existing
 * file. Files are compared by the identity the file system gives them, not by their text, so
 * different spellings can still match. Paths must first pass a check of their form, made before
 * anything is opened. Failures come back as an empty text or false, so false from a comparison can
 * also mean that a file could not be examined.
 */
#include "accessor/ProcessFiles.h"

#include <OrvexMox/TextConversion.h>
#include <algorithm>
#include <cwctype>
#include <string_view>

#if defined(_WIN32)
#include <shlwapi.h>
#include <windows.h>
#else
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#endif

namespace _orvexLumoLib {

namespace {

#if defined(_WIN32)

constexpr DWORD kPathBufferUnits = 1024;

// Names that open a device wherever they stand in a path, with or without an extension, a stream
// name or trailing spaces ("con.txt", "NUL:", "aux .log").
bool isReservedDeviceName(std::wstring_view component) {
    // For "aux .log" the cut at the dot leaves "aux ", the loop drops the space, and "AUX" is
    // compared. Without a dot or colon the whole component is the stem.
    std::wstring_view stem = component.substr(0, component.find_first_of(L".:"));
    while (!stem.empty() && stem.back() == L' ') {
        stem.remove_suffix(1);
    }
    std::wstring upper(stem);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; });
    for (const wchar_t* name : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (upper == name) {
            return true;
        }
    }
    // COM0 to COM9 and LPT0 to LPT9 match; "COM10" has five characters and passes.
    return upper.size() == 4 && (upper.starts_with(L"COM") || upper.starts_with(L"LPT")) &&
           upper[3] >= L'0' && upper[3] <= L'9';
}

// A drive path ("C:\…" or "C:/…") whose components name no device. Shares ("\\server\…"), device paths
// ("\\.\…") and "\\?\" paths never match, so nothing on another machine or device is ever opened.
bool isLocalWidePath(const std::wstring& path) {
    // The length is tested first so that the three characters exist. "C:file" fails on its third
    // character, as it depends on the drive's current directory.
    if (path.size() < 3 || !std::iswalpha(path[0]) || path[1] != L':' ||
        (path[2] != L'\\' && path[2] != L'/')) {
        return false;
    }
    std::wstring_view rest(path);
    rest.remove_prefix(3);
    while (!rest.empty()) {
        const size_t end = std::min(rest.find_first_of(L"\\/"), rest.size());
        if (isReservedDeviceName(rest.substr(0, end))) {
            return false;
        }
        // The last component has no separator after it, so the step is capped at what is left.
        // "C:\a\nul.txt" is checked as "a", then as "nul.txt", which is refused.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return true;
}

// A file index is unique only within its volume, so all three values must agree.
struct FileIdentity {
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
};

bool identify(const std::wstring& path, FileIdentity& identity) {
    // No access rights are requested, as only metadata is read, and full sharing keeps the handle
    // from blocking other users of the file. Without the backup-semantics flag a directory cannot
    // be opened, so it has no identity here.
    HANDLE file = CreateFile2(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              OPEN_EXISTING, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
    return known;
}

#else

// stat follows symbolic links, so a link and its target count as the same file.
bool identify(const std::string& path, struct stat& identity) {
    return isLocalFilePath(path) && ::stat(path.c_str(), &identity) == 0;
}

#endif

} // namespace

#if defined(_WIN32)

std::string currentExecutablePath() {
    try {
        wchar_t path[kPathBufferUnits];
        const DWORD length = GetModuleFileNameW(nullptr, path, kPathBufferUnits);
        // A path that does not fit is cut off and reported as the full buffer length, so 1024 is
        // refused along with the 0 of a failure.
        if (length == 0 || length >= kPathBufferUnits) {
            return {};
        }
        wchar_t canonical[kPathBufferUnits];
        if (!PathCanonicalizeW(canonical, path)) {
            return {};
        }
        return OrvexMox::utf16ToUtf8(canonical);
    } catch (...) {
        return {};
    }
}

bool isSameFile(const std::string& first, const std::string& second) {
    try {
        if (first.empty() || second.empty()) {
            return false;
        }
        const std::wstring firstPath = OrvexMox::utf8ToUtf16(first);
        const std::wstring secondPath = OrvexMox::utf8ToUtf16(second);
        // Both paths are checked before either is opened.
        if (!isLocalWidePath(firstPath) || !isLocalWidePath(secondPath)) {
            return false;
        }
        FileIdentity one;
        FileIdentity other;
        return identify(firstPath, one) && identify(secondPath, other) && one.volume == other.volume &&
               one.indexHigh == other.indexHigh && one.indexLow == other.indexLow;
    } catch (...) {
        return false;
    }
}

bool isLocalFilePath(const std::string& path) {
    try {
        return isLocalWidePath(OrvexMox::utf8ToUtf16(path));
    } catch (...) {
        return false;
    }
}

#else

bool isLocalFilePath(const std::string& path) {
    // The emptiness test comes first because front() on an empty string is undefined.
    return !path.empty() && path.front() == '/';
}

std::string currentExecutablePath() {
    // With a null buffer realpath allocates the result itself, so it must be released with free; a
    // failure gives null and so an empty text.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath("/proc/self/exe", nullptr),
                                                               &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

bool isSameFile(const std::string& first, const std::string& second) {
    struct stat one {};
    struct stat other {};
    return identify(first, one) && identify(second, other) && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
}

#endif

} // namespace _orvexLumoLib
