/*
 * Normalises locale names and picks the default one, trying the library's own variable first, then
 * the system's setting, then "en_US".
 */
#include "Environment.h"

#include <dovizoz/Locale.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace dovizoz {

namespace {

std::optional<std::string> systemLocaleName() {
#if defined(_WIN32)
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    if (length <= 1) {
        return std::nullopt;
    }
    std::string narrow;
    // The length counts the terminating zero, so the loop stops one short of it.
    for (int i = 0; i + 1 < length; ++i) {
        narrow.push_back(name[i] < 0x80 ? static_cast<char>(name[i]) : '?');
    }
    return narrow;
#else
    // Tried in the POSIX order of precedence; an empty variable is passed over like an unset one.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (std::optional<std::string> value = detail::environmentVariable(variable)) {
            return value;
        }
    }
    return std::nullopt;
#endif
}

} // namespace

Locale::Locale(const std::string& name) {
    // The suffix goes before the comparison below, so "C.UTF-8" becomes "C" and then "en_US",
    // while "de-DE.UTF-8" becomes "de_DE".
    std::string normal = name.substr(0, name.find_first_of(".@"));
    for (char& c : normal) {
        if (c == '-') {
            c = '_';
        }
    }
    name_ = normal.empty() || normal == "C" || normal == "POSIX" ? "en_US" : normal;
}

Locale Locale::Default() {
    if (std::optional<std::string> configured = detail::environmentVariable("DOVIZOZ_LOCALE")) {
        return Locale(*configured);
    }
    return Locale(systemLocaleName().value_or("en_US"));
}

std::string Locale::Language() const {
    // Without an underscore find gives npos and the whole name is returned: "de" stays "de".
    return name_.substr(0, name_.find('_'));
}

} // namespace dovizoz
