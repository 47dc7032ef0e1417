/*
 * Finds the text for an id in a constant table, first by exact locale and then by language alone.
 * The returned views point at string literals, so they stay valid for the life of the process.
 */
#include "LocalizedTexts.h"

#include <array>

namespace dovizoz::detail {

namespace {

struct Entry {
    std::string_view locale;
    std::string_view id;
    std::u16string_view text;
};

constexpr std::string_view kDefaultLibraryName = "LumoLibManager/DefaultLumoLibraryName";

// Order matters among rows of one language, as the language search takes the first that fits:
// "en_AU" gets the "en_US" row.
constexpr std::array kTexts{
    Entry{"en_US", kDefaultLibraryName, u"My Library"},
    Entry{"en_GB", kDefaultLibraryName, u"My Library"},
    Entry{"de_DE", kDefaultLibraryName, u"Meine Bibliothek"},
    Entry{"fr_FR", kDefaultLibraryName, u"Ma bibliothèque"},
    Entry{"es_ES", kDefaultLibraryName, u"Mi biblioteca"},
    Entry{"it_IT", kDefaultLibraryName, u"La mia libreria"},
    Entry{"nl_NL", kDefaultLibraryName, u"Mijn bibliotheek"},
    Entry{"pt_BR", kDefaultLibraryName, u"Minha biblioteca"},
    Entry{"ja_JP", kDefaultLibraryName, u"マイライブラリ"},
};

} // namespace

std::optional<std::u16string_view> localizedText(const Locale& locale, std::string_view id) {
    for (const Entry& entry : kTexts) {
        if (entry.locale == locale.Name() && entry.id == id) {
            return entry.text;
        }
    }
    // Reached only without an exact match: "de_AT" gives "de" and so finds "de_DE". An unknown id
    // or language ends in nullopt, leaving the fallback to the caller.
    const std::string language = locale.Language();
    for (const Entry& entry : kTexts) {
        if (entry.id == id && entry.locale.substr(0, entry.locale.find('_')) == language) {
            return entry.text;
        }
    }
    return std::nullopt;
}

} // namespace dovizoz::detail
