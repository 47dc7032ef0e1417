// Win32 defaults of the table's text, path and machine queries, and Unicode normalisation.

#include "DefaultPlatformFunctions.h"
#include "Win32Files.h"

#include <OrvexMox/Logging.h>
#include <OrvexMox/LongPath.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PlatformError.h>
#include <OrvexMox/TextConversion.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <io.h>
#include <knownfolders.h>
#include <mutex>
#include <shlobj.h>
#include <shlwapi.h>
#include <sys/stat.h>
#include <vector>
#include <windows.h>

namespace OrvexMox {

namespace {

using PathCchCanonicalizeExFunction = HRESULT(WINAPI*)(PWSTR, size_t, PCWSTR, ULONG);
constexpr ULONG kAllowLongPaths = 1;

// Asks the system whether it is at least version 6.2 with service pack 0. VerifyVersionInfoW
// compares the major number first and goes on to the minor and the service pack only when it is
// equal, so 10.0 passes although its minor number is below 2, while 6.1 fails.
bool isWindows8OrLater() {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 2;
    version.wServicePackMajor = 0;
    DWORDLONG condition = 0;
    // Each call adds one field's comparison to the mask returned by the call before, so the result
    // has to be fed back in. The three fields must match the type mask given to VerifyVersionInfoW
    // below.
    condition = VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
    condition = VerSetConditionMask(condition, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                              condition) != 0;
}

// The library and its entry point are looked up once per process; a failed lookup keeps its error code.
struct Canonicalizer {
    HMODULE module = nullptr;
    PathCchCanonicalizeExFunction function = nullptr;
    DWORD loadError = 0;
    DWORD lookupError = 0;
};

// The static is initialised by the first caller while concurrent callers wait, and is read-only
// afterwards, so no lock is needed. The module is never freed, which keeps the function pointer
// valid for later calls.
const Canonicalizer& canonicalizer() {
    static const Canonicalizer loaded = [] {
        Canonicalizer result;
        result.module = LoadLibraryW(L"api-ms-win-core-path-l1-1-0.dll");
        if (result.module == nullptr) {
            // Read straight after the failure, before another system call can replace the thread's
            // last error.
            result.loadError = GetLastError();
            return result;
        }
        result.function = reinterpret_cast<PathCchCanonicalizeExFunction>(
            reinterpret_cast<void*>(GetProcAddress(result.module, "PathCchCanonicalizeEx")));
        if (result.function == nullptr)
            result.lookupError = GetLastError();
        return result;
    }();
    return loaded;
}

// A failed HRESULT as the Win32 error it carries, or as itself when it carries none.
void setErrorFromResult(HRESULT result, ErrorOut outError) {
    const auto code = static_cast<uint32_t>(result);
    // For example, 0x80070005 has the Win32 facility and is reported as 5 (ERROR_ACCESS_DENIED),
    // while 0x80004005 has another facility and is reported whole.
    setWin32PlatformError(HRESULT_FACILITY(result) == FACILITY_WIN32 ? HRESULT_CODE(result) : code, outError);
}

} // namespace

// Gives the composed form, or nothing when the text cannot be converted, is too long or is refused
// by the system. Exceptions from the conversions and allocations end here as an empty result.
Optional<std::string> normalizeNonASCIIToNFC(const std::string& text) {
    try {
        const std::wstring source = utf8ToUtf16(text);
        if (!fitsNormalizerLength(source.size()))
            return {};
        // The narrowing to int relies on the length check above. Passing an explicit length also
        // means that the counts returned do not include a terminating null.
        const auto length = static_cast<int>(source.size());
        int estimate = NormalizeString(NormalizationC, source.c_str(), length, nullptr, 0);
        for (int attempt = 0; estimate > 0 && attempt < 4; ++attempt) {
            // The first size is only an estimate, so the buffer gets 10 spare units and the loop
            // up to four tries. With an estimate of 20 the buffer holds 30; an answer of -50 makes
            // the next one 60, while an answer no larger than the estimate doubles it to 40,
            // giving 50.
            std::vector<wchar_t> buffer(static_cast<size_t>(estimate) + 10);
            const int written = NormalizeString(NormalizationC, source.c_str(), length, buffer.data(),
                                                static_cast<int>(buffer.size()));
            if (written > 0)
                return utf16ToUtf8(std::wstring(buffer.data(), static_cast<size_t>(written)));
            if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
                break;
            // The system answers a better estimate as the negated size.
            estimate = -written > estimate ? -written : estimate * 2;
        }
    } catch (const std::exception&) {
    }
    return {};
}

// Lowercases through UTF-16. The text is assigned only after both conversions have succeeded, so
// on false the caller's string is unchanged.
bool lowercaseNonASCII(std::string& text) {
    try {
        std::wstring wide = utf8ToUtf16(text);
        if (!wide.empty())
            CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
        text = utf16ToUtf8(wide);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Canonicalises the long form of the path with PathCchCanonicalizeEx from Windows 8 on, and with
// PathCanonicalizeW before that. The newer function is looked up at run time, and only on the
// branch that calls it.
Optional<std::string> defaultPathCanonicalizer(const std::string& path, ErrorOut outError) {
    std::wstring wide;
    if (!win32::longPath(path, wide, outError))
        return {};
    std::vector<wchar_t> buffer(wide.size() + 1);
    if (isWindows8OrLater()) {
        const Canonicalizer& loaded = canonicalizer();
        if (loaded.module == nullptr) {
            MOX_LOG("mox.DefaultPlatformFunctions", MOX_LOG_LEVEL_ERROR,
                    "Failed to load api-ms-win-core-path-l1-1-0.dll. Could not provide "
                    "defaultPathCanonicalizer.");
            setWin32PlatformError(loaded.loadError, outError);
            return {};
        }
        if (loaded.function == nullptr) {
            MOX_LOG("mox.DefaultPlatformFunctions", MOX_LOG_LEVEL_ERROR,
                    "Failed to find entry point for PathCchCanonicalizeEx. Could not provide "
                    "defaultPathCanonicalizer.");
            setWin32PlatformError(loaded.lookupError, outError);
            return {};
        }
        // The flag lets the result exceed MAX_PATH, which the long form may do. The size is
        // counted in wide characters, including the terminating null.
        const HRESULT result = loaded.function(buffer.data(), buffer.size(), wide.c_str(), kAllowLongPaths);
        if (FAILED(result)) {
            setErrorFromResult(result, outError);
            return {};
        }
    } else if (!PathCanonicalizeW(buffer.data(), wide.c_str())) {
        setErrorFromLastError(outError);
        return {};
    }
    // The buffer is read up to its null, because the canonical path can be shorter than the input.
    return toLongPath(utf16ToUtf8(buffer.data()), true);
}

// On Windows the mode only switches the file's read-only attribute; a writable file is also
// readable. A failed change comes from the C runtime and is therefore reported as a POSIX error
// from errno, not as a Win32 one.
bool defaultFilePermissionsSetter(const std::string& path, bool writable, ErrorOut outError) {
    std::wstring wide;
    if (!win32::longPath(path, wide, outError))
        return false;
    // The wide form reaches the file whatever the system's code page.
    if (_wchmod(wide.c_str(), writable ? _S_IWRITE : _S_IREAD) != -1)
        return true;
    if (outError != nullptr)
        *outError =
            makePosixError(errno, Optional<std::string>("Could not change permissions " + path), nullptr);
    return false;
}

std::string defaultTemporaryDirectoryPathProvider() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    // On success the answer is the length without the null; when the buffer is too small it is the
    // size needed with the null. An answer of 300 for these 261 characters therefore leads to a
    // second call with 301.
    DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length >= buffer.size()) {
        // The folder's path is longer than the first buffer: the answer is the size it needs.
        buffer.resize(length + 1);
        // The setting can change between the two calls, so the length is checked against the
        // buffer once more below; zero means the call failed.
        length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    // A folder that is not there cannot take temporary files: no folder rather than a wrong one.
    const DWORD attributes =
        length == 0 || length >= buffer.size() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(buffer.data());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        MOX_LOG("mox.DefaultPlatformFunctions", MOX_LOG_LEVEL_ERROR,
                "Failed to retrieve a temporary directory.");
        return {};
    }
    return utf16ToUtf8(std::wstring(buffer.data(), length));
}

std::string defaultLocalMachineNameGetter() {
    wchar_t name[1000];
    DWORD length = 1000;
    // The length goes in as the buffer's capacity and comes back as the number of characters
    // without the null.
    const BOOL status = GetComputerNameW(name, &length);
    if (!MOX_ASSERT(status == TRUE, "Can't get local computer name"))
        return {};
    return utf16ToUtf8(std::wstring(name, length));
}

// Derives the boot time, in whole seconds since the clock's epoch, by subtracting the uptime from
// the current time. It is computed anew on each call, so setting the system clock shifts the
// answer.
Optional<int64_t> defaultBootTimeProvider(ErrorOut outError) {
    if (outError != nullptr)
        outError->reset();
    const auto now = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Milliseconds become units of 100 nanoseconds, the unit of the current time above. At
    // 1,700,000,000 s with 90,500 ms of uptime the difference is 1,699,999,909.5 s, which the
    // division cuts to 1,699,999,909.
    const auto sinceBoot = static_cast<int64_t>(GetTickCount64()) * 10000;
    return (now - sinceBoot) / 10000000;
}

std::string defaultTestHostNameProvider() {
    return "xctest";
}

Optional<std::string> defaultLocalApplicationDataPathProvider(ErrorOut outError) {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    if (FAILED(result)) {
        // The system asks for the pointer to be freed whether or not the call succeeded; freeing
        // null does nothing.
        CoTaskMemFree(folder);
        setErrorFromResult(result, outError);
        return {};
    }
    // The path has to be converted before its memory is released.
    std::string path = utf16ToUtf8(folder);
    CoTaskMemFree(folder);
    return path;
}

} // namespace OrvexMox
