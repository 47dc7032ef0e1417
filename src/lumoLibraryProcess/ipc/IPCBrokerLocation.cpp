/*
 * Tells a host whether the broker program is installed, by looking for its file without starting
 * it. findIPCBroker asks the platform's brokerInstalled and turns its answer, or an exception,
 * into a result code. On Windows the search stops at the first hit among two common files folders
 * and then a registry value; elsewhere it looks only beside the loaded messaging library. No
 * result is kept, so each call searches again.
 */
#include "ipc/IPCBrokerLocation.h"

#include <corvid/CorvidMessage.h>
#include <filesystem>
#include <string>

#if defined(_WIN32)
#include <sys/stat.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#endif

namespace _orvexLumoLib {

namespace {

#if defined(_WIN32)

constexpr wchar_t kBrokerProgram[] = L"OrvexIPCBroker.exe";
constexpr wchar_t kBrokerBelowCommonFiles[] = L"\\Orvex\\Orvex Desktop Common\\MsgDepot\\OrvexIPCBroker.exe";
constexpr wchar_t kDefaultCommonFiles[] = L"C:\\Program Files\\Common Files";

// A folder of that name counts too, and a failed call, whatever its reason, reads as absent.
bool entryExists(const std::wstring& path) {
    struct _stat64 info {};
    return _wstat64(path.c_str(), &info) == 0;
}

// The first call yields the length with the terminating NUL, the second the length without it: a
// value of 10 characters gives 11, then 10. An unset or empty variable, or one that grew between
// the calls, falls back to the default folder.
std::wstring commonFilesFolder(const wchar_t* variable) {
    const DWORD size = GetEnvironmentVariableW(variable, nullptr, 0);
    if (size > 1) {
        std::wstring value(size, L'\0');
        const DWORD written = GetEnvironmentVariableW(variable, value.data(), size);
        if (written > 0 && written < size) {
            value.resize(written);
            return value;
        }
    }
    return kDefaultCommonFiles;
}

// Empty when the separator is missing, so a bare file name in the registry is not accepted as the
// broker's path.
std::wstring lastComponentAfter(const std::wstring& path, wchar_t separator) {
    const size_t at = path.rfind(separator);
    return at == std::wstring::npos ? std::wstring() : path.substr(at + 1);
}

bool registeredBrokerExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Orvex\\Corvid\\5.0", 0, KEY_READ | KEY_WOW64_64KEY,
                      &key) != ERROR_SUCCESS) {
        return false;
    }
    wchar_t buffer[MAX_PATH] = {};
    DWORD type = 0;
    DWORD size = sizeof(buffer) - sizeof(wchar_t); // room for a terminating NUL the value may lack
    // A value too long for the buffer makes the query fail, which counts as no broker.
    const LSTATUS status =
        RegQueryValueExW(key, L"OrvexIPCBroker", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    const std::wstring path(buffer);
    const bool named =
        lastComponentAfter(path, L'\\') == kBrokerProgram || lastComponentAfter(path, L'/') == kBrokerProgram;
    return named && entryExists(path);
}

bool brokerInstalled() {
    for (const wchar_t* variable : {L"CommonProgramFiles(x86)", L"CommonProgramFiles"}) {
        if (entryExists(commonFilesFolder(variable) + kBrokerBelowCommonFiles)) {
            return true;
        }
    }
    return registeredBrokerExists();
}

#else

constexpr char kBrokerProgram[] = "OrvexIPCBroker";

bool entryExists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// The folder of the loaded messaging library, found from one of its functions.
std::filesystem::path messagingLibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&orvex::corvid::api5::ICorvidMessageDispatcher::GetInstance),
                 &info) == 0 ||
        !info.dli_fname) {
        return {};
    }
    return std::filesystem::path(info.dli_fname).parent_path();
}

// The messaging library starts its broker from its own folder; the messaging home holds only the
// running broker's address and lock.
bool brokerInstalled() {
    const std::filesystem::path library = messagingLibraryFolder();
    return !library.empty() && entryExists(library / kBrokerProgram);
}

#endif

} // namespace

// An exception, such as a failed allocation while a path is built, ends here as
// kIPCBrokerSearchFailed.
int32_t findIPCBroker() {
    try {
        return brokerInstalled() ? kIPCBrokerFound : kIPCBrokerNotFound;
    } catch (...) {
        return kIPCBrokerSearchFailed;
    }
}

} // namespace _orvexLumoLib
