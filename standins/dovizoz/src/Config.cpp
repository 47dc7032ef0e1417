/*
 * Holds the host's name and version and turns localizable keys into texts. Both identity values
 * are filled on first read from the environment or a built-in default, then kept, so a later
 * change of the variable has no effect, while a value set by the host replaces whatever is there.
 * The localizer splits a key into id and default text and asks the built-in tables for its current
 * locale. Identity and localizer each have their own mutex, and getters return copies.
 */
#include "Environment.h"
#include "LocalizedTexts.h"

#include <dovizoz/Config.h>
#include <dovizoz/Strings.h>
#include <optional>

namespace dovizoz::config {

namespace {

struct Identity {
    std::mutex mutex;
    std::optional<std::u16string> name;
    std::optional<std::u16string> version;
};

Identity& identity() {
    // Allocated once and never deleted, so that code running during static destruction can still
    // read the identity.
    static Identity* state = new Identity;
    return *state;
}

std::u16string defaultApplicationName() {
    if (std::optional<std::string> configured = detail::environmentVariable("DOVIZOZ_APPLICATION_NAME")) {
        return string::StdToUTF16String(*configured);
    }
    const std::u8string stem = detail::executablePath().stem().u8string();
    return string::StdToUTF16String(std::string(stem.begin(), stem.end()));
}

std::u16string defaultClientVersion() {
    return string::StdToUTF16String(detail::environmentVariable("DOVIZOZ_CLIENT_VERSION").value_or("0.0.0"));
}

constexpr std::u16string_view kKeyPrefix = u"$$$/";

} // namespace

std::u16string GetApplicationName() {
    Identity& state = identity();
    std::lock_guard lock(state.mutex);
    // The default is worked out with the mutex held, so two first readers cannot both compute it.
    // The mutex is not recursive: the default functions must not call these getters or setters.
    if (!state.name) {
        state.name = defaultApplicationName();
    }
    return *state.name;
}

void SetApplicationName(std::u16string_view name) {
    Identity& state = identity();
    std::lock_guard lock(state.mutex);
    state.name = std::u16string(name);
}

std::u16string GetClientVersion() {
    Identity& state = identity();
    std::lock_guard lock(state.mutex);
    if (!state.version) {
        state.version = defaultClientVersion();
    }
    return *state.version;
}

void SetClientVersion(std::u16string_view version) {
    Identity& state = identity();
    std::lock_guard lock(state.mutex);
    state.version = std::u16string(version);
}

Localizer::Localizer()
    : locale_(Locale::Default()) {}

Localizer& Localizer::Get() {
    static Localizer* localizer = new Localizer;
    return *localizer;
}

std::u16string Localizer::GetString(std::u16string_view key) const {
    if (key.substr(0, kKeyPrefix.size()) != kKeyPrefix) {
        return std::u16string(key);
    }
    const std::u16string_view rest = key.substr(kKeyPrefix.size());
    const size_t equals = rest.find(u'=');
    const std::u16string_view id = rest.substr(0, equals);
    // For "$$$/A/B=Text" the id is "A/B" and the fallback "Text". Without "=" the id is all of the
    // rest and serves as the fallback too; only the first "=" splits, so the default text may
    // contain more.
    const std::u16string_view fallback = equals == std::u16string_view::npos ? id : rest.substr(equals + 1);
    // GetLocale locks and returns a copy, so the table lookup runs without the mutex.
    const Locale locale = GetLocale();
    if (std::optional<std::u16string_view> text = detail::localizedText(locale, string::UTF16to8(id))) {
        return std::u16string(*text);
    }
    return std::u16string(fallback);
}

std::u16string Localizer::GetString(std::string_view key) const {
    return GetString(string::StdToUTF16String(key));
}

Locale Localizer::GetLocale() const {
    std::lock_guard lock(mutex_);
    return locale_;
}

void Localizer::SetLocale(const Locale& locale) {
    std::lock_guard lock(mutex_);
    locale_ = locale;
}

} // namespace dovizoz::config
