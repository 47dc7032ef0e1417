#pragma once

// The host application's identity, and the localizer.

#include <dovizoz/Export.h>
#include <dovizoz/Locale.h>
#include <mutex>
#include <string>
#include <string_view>

namespace dovizoz::config {

// Set by the host; until then taken from DOVIZOZ_APPLICATION_NAME, else the executable's name
// without its extension.
DOVIZOZ_API std::u16string GetApplicationName();
DOVIZOZ_API void SetApplicationName(std::u16string_view name);
// Set by the host; until then taken from DOVIZOZ_CLIENT_VERSION, else "0.0.0".
DOVIZOZ_API std::u16string GetClientVersion();
DOVIZOZ_API void SetClientVersion(std::u16string_view version);

// Looks texts up in the built-in tables. A key "$$$/Some/Id=Default text" gives the text of
// "Some/Id" in the localizer's locale (or in another locale of the same language), else the default
// text after the first "="; a text that does not start with "$$$/" is not a key and comes back as it is.
class DOVIZOZ_API Localizer {
public:
    static Localizer& Get();

    Localizer(const Localizer&) = delete;
    Localizer& operator=(const Localizer&) = delete;

    std::u16string GetString(std::u16string_view key) const;
    std::u16string GetString(std::string_view key) const;
    std::u16string GetString(const char* key) const { return GetString(std::string_view(key ? key : "")); }

    // Starts as Locale::Default().
    Locale GetLocale() const;
    void SetLocale(const Locale& locale);

private:
    Localizer();

    mutable std::mutex mutex_;
    Locale locale_;
};

} // namespace dovizoz::config
