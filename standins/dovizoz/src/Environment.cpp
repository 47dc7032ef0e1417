/*
 * Reads environment variables as UTF-8 and finds the running executable, with one branch for
 * Windows and one for systems that have /proc. An unset variable and an empty one look the same to
 * callers.
 */
#include "Environment.h"

#include <cstdlib>
#include <dovizoz/Strings.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace dovizoz::detail {

std::optional<std::string> environmentVariable(const char* name) {
#if defined(_WIN32)
    const std::u16string wideName = string::StdToUTF16String(name);
    const auto* wide = reinterpret_cast<const wchar_t*>(wideName.c_str());
    const DWORD size = GetEnvironmentVariableW(wide, nullptr, 0);
    // The size includes the terminating zero, so 0 means unset and 1 means an empty value.
    if (size <= 1) {
        return std::nullopt;
    }
    std::u16string value(size, u'\0');
    // On success the second call returns the length without the zero, which this resize cuts off.
    value.resize(GetEnvironmentVariableW(wide, reinterpret_cast<wchar_t*>(value.data()), size));
    return value.empty() ? std::nullopt : std::optional<std::string>(string::UTF16to8(value));
#else
    const char* value = std::getenv(name);
    return value && *value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

std::filesystem::path executablePath() {
#if defined(_WIN32)
    std::wstring name(32768, L'\0');
    name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    return std::filesystem::path(name);
#else
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
}

} // namespace dovizoz::detail
