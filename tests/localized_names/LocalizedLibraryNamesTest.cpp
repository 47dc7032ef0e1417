/*
 * Checks the table of localized library names, which is looked up by locale index and key, against
 * texts written out here. Lookups by key go through one small helper, and the expected English
 * texts are indexed by the same keys, so a loop over the keys can compare both sides directly. The
 * tests cover the texts of the locales, the fallback to English for a key that a known locale
 * lacks, the empty text for unknown locales or keys, and the choice of a key from a library's
 * type. The order of locales and keys is thus part of what is checked: moving an entry breaks the
 * expectations.
 */
#include "foundation/LocalizedLibraryNames.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

using namespace _orvexLumoLib;

// The index is stated in full instead of being taken from the position in the array, so a case
// still names its locale if the rows are reordered.
struct LocaleCase {
    int32_t index;
    const char* code;
    const char* defaultName;
};

// Every locale with its code and the fixed text of its default library.
constexpr LocaleCase kLocales[] = {
    {0, "cs_CZ", "Vaše knihovna"},
    {1, "da_DK", "Dit bibliotek"},
    {2, "de_DE", "Ihre Bibliothek"},
    {3, "en_US", "Your Library"},
    {4, "es_ES", "Su biblioteca"},
    {5, "es_MX", "Su biblioteca"},
    {6, "fi_FI", "Oma kirjasto"},
    {7, "fr_CA", "Votre bibliothèque"},
    {8, "fr_FR", "Votre bibliothèque"},
    {9, "fr_MA", "Votre bibliothèque"},
    {10, "hu_HU", "Az Ön könyvtára"},
    {11, "it_IT", "Libreria"},
    {12, "ja_JP", "ライブラリ"},
    {13, "ko_KR", "귀하의 라이브러리"},
    {14, "nb_NO", "Ditt bibliotek"},
    {15, "nl_NL", "Uw bibliotheek"},
    {16, "pl_PL", "Twoja biblioteka"},
    {17, "pt_BR", "Sua biblioteca"},
    {18, "ru_RU", "Ваша библиотека"},
    {19, "sv_SE", "Ditt bibliotek"},
    {20, "tr_TR", "Kitaplığınız"},
    {21, "uk_UA", "Ваша бібліотека"},
    {22, "zh_CN", "您的库"},
    {23, "zh_TW", "您的資料庫"},
    {24, "zu_ZU", "Your Library"},
    {25, "zz_ZZ", "[D] ćčŁįb_Your Library"},
};

// The position is the key: 0 is the locale code, 2 the default name, 3 the toolkit, 4 to 10 the
// Rastello names and 11 to 16 the prerelease names. A new key needs its text at the matching
// place.
constexpr const char* kEnglish[] = {
    "en_US",
    "en_US_Only",
    "Your Library",
    "Your Toolkit",
    "Your Rastello Library",
    "Your Rastello Swatches",
    "Your Rastello Brushes",
    "Your Rastello Gradients",
    "Your Rastello Patterns",
    "Your Rastello Styles",
    "Your Rastello Shapes",
    "Your Rs Prerelease Swatches",
    "Your Rs Prerelease Brushes",
    "Your Rs Prerelease Gradients",
    "Your Rs Prerelease Patterns",
    "Your Rs Prerelease Styles",
    "Your Rs Prerelease Shapes",
};

constexpr int32_t kZuZu = 24;
constexpr int32_t kZzZz = 25;

// Returning std::string makes the expectations compare characters, not addresses.
std::string name(int32_t locale, int32_t key) {
    return localizedLibraryName(locale, key);
}

TEST(LocalizedLibraryNames, EveryLocaleHasItsCodeAndDefaultLibraryName) {
    for (const LocaleCase& locale : kLocales) {
        SCOPED_TRACE(locale.code);
        // The default name has a function of its own, so the code is checked through the key and
        // the name through that function.
        EXPECT_EQ(name(locale.index, kLibraryNameLocaleCode), locale.code);
        EXPECT_EQ(std::string(defaultLibraryName(locale.index)), locale.defaultName);
    }
}

TEST(LocalizedLibraryNames, TheEnglishTableHoldsEveryKey) {
    for (int32_t key = 0; key <= kLibraryNamePrereleaseShapes; ++key) {
        EXPECT_EQ(name(kEnUsLocaleIndex, key), kEnglish[key]) << key;
    }
}

TEST(LocalizedLibraryNames, TranslatedLocalesHaveTextsOfTheirOwnForEveryName) {
    // A missing text would quietly fall back to English; only en_US and zu_ZU use the English texts.
    for (const LocaleCase& locale : kLocales) {
        if (locale.index == kEnUsLocaleIndex || locale.index == kZuZu) {
            continue;
        }
        SCOPED_TRACE(locale.code);
        // Starts at the default name because the two keys before it hold no library names: the
        // locale code and a text that just the English table has.
        for (int32_t key = kLibraryNameDefault; key <= kLibraryNamePrereleaseShapes; ++key) {
            const std::string text = name(locale.index, key);
            EXPECT_FALSE(text.empty()) << key;
            // zz_ZZ passes too, since its tag and prefix set it apart from the English text it
            // contains.
            EXPECT_NE(text, kEnglish[key]) << key;
            // The product name stays untranslated in these texts; the default and toolkit names do
            // not carry it.
            if (key >= kLibraryNameRastello && key <= kLibraryNameRastelloShapes) {
                EXPECT_NE(text.find("Rastello"), std::string::npos) << key << ": " << text;
            }
        }
    }
}

TEST(LocalizedLibraryNames, SharedTablesCarryTheSameTexts) {
    constexpr struct {
        int32_t locale;
        int32_t sameAs;
    } kShared[] = {{5, 4}, {7, 8}, {9, 8}};
    // es_MX (5) reads like es_ES (4), and fr_CA (7) and fr_MA (9) like fr_FR (8). Their locale
    // codes differ, which is why the loop leaves that key out.
    for (const auto& shared : kShared) {
        for (int32_t key = kLibraryNameDefault; key <= kLibraryNamePrereleaseShapes; ++key) {
            EXPECT_EQ(name(shared.locale, key), name(shared.sameAs, key)) << shared.locale << " key " << key;
        }
    }
}

TEST(LocalizedLibraryNames, PrereleaseNamesKeepTheShortProductName) {
    for (const LocaleCase& locale : kLocales) {
        const bool capitals = locale.index == 10 || locale.index == 22; // hu_HU, zh_CN
        for (int32_t key = kLibraryNamePrereleaseSwatches; key <= kLibraryNamePrereleaseShapes; ++key) {
            const std::string text = name(locale.index, key);
            // The space in the searched text makes sure that the short name ends there and is not
            // the start of a longer word.
            EXPECT_NE(text.find(capitals ? "RS " : "Rs "), std::string::npos)
                << locale.code << " key " << key << ": " << text;
        }
    }
}

TEST(LocalizedLibraryNames, TheTestLocaleTagsEachEnglishText) {
    std::set<std::string> tags;
    for (int32_t key = kLibraryNameDefault; key <= kLibraryNamePrereleaseShapes; ++key) {
        const std::string text = name(kZzZz, key);
        // For "[D] ćčŁįb_Your Library" this finds position 2: the tag is the first 3 characters,
        // "[D]", and the text begins at position 4.
        const size_t close = text.find("] ");
        // Has to stop the test, because the positions computed from npos below would wrap around
        // and cut the text at the wrong place.
        ASSERT_NE(close, std::string::npos) << text;
        EXPECT_EQ(text.front(), '[');
        EXPECT_EQ(text.substr(close + 2), std::string("ćčŁįb_") + kEnglish[key]);
        tags.insert(text.substr(0, close + 1));
    }
    // Keys 2 to 16 make 15 texts; a tag used twice would leave the set smaller.
    EXPECT_EQ(tags.size(), 15u) << "a different tag per key";
}

TEST(LocalizedLibraryNames, MissingKeysFallBackToEnglish) {
    for (const LocaleCase& locale : kLocales) {
        // Just the English table has this entry, so the other locales all show the fallback here.
        EXPECT_EQ(name(locale.index, kLibraryNameEnUsOnly), "en_US_Only") << locale.code;
    }
    // zu_ZU has the English texts up to the Rastello shapes, and no prerelease names of its own.
    for (int32_t key = kLibraryNameDefault; key <= kLibraryNamePrereleaseShapes; ++key) {
        EXPECT_EQ(name(kZuZu, key), kEnglish[key]) << key;
    }
    // Written out once more so that the fallback is also checked against a literal text,
    // independent of the table above.
    EXPECT_EQ(name(kZuZu, kLibraryNamePrereleaseSwatches), "Your Rs Prerelease Swatches");
}

TEST(LocalizedLibraryNames, UnknownLocalesAndKeysGiveTheEmptyText) {
    // 26 is the first index after the last locale, 25. An unknown locale does not fall back to
    // English, even for keys that English has.
    for (int32_t locale : {26, -1, 1000}) {
        for (int32_t key = -1; key <= 17; ++key) {
            EXPECT_EQ(name(locale, key), "") << locale << " key " << key;
        }
        EXPECT_EQ(std::string(defaultLibraryName(locale)), "");
    }
    // 17 is one past the last key and -1 one before the first, so both ends of the range are tried
    // on a locale that exists.
    EXPECT_EQ(name(kEnUsLocaleIndex, 17), "");
    EXPECT_EQ(name(kEnUsLocaleIndex, -1), "");
}

TEST(LocalizedLibraryNames, TypeKeysNameTheirLibrariesAndOthersTheToolkit) {
    constexpr struct {
        const char* typeKey;
        int32_t nameKey;
    } kTypes[] = {
        {"rastello", 4},
        {"rastello_swatches", 5},
        {"rastello_brushes", 6},
        {"rastello_gradients", 7},
        {"rastello_patterns", 8},
        {"rastello_styles", 9},
        {"rastello_shapes", 10},
        {"rastello_swatches_prerelease", 11},
        {"rastello_brushes_prerelease", 12},
        {"rastello_gradients_prerelease", 13},
        {"rastello_patterns_prerelease", 14},
        {"rastello_styles_prerelease", 15},
        {"rastello_shapes_prerelease", 16},
        {"RASTELLO_SHAPES", kLibraryNameToolkit},
        {"rastello_shapes ", kLibraryNameToolkit},
        {"", kLibraryNameToolkit},
        {"toolkit", kLibraryNameToolkit},
    };
    for (const auto& type : kTypes) {
        // One locale with the English table, one translated (2, de_DE) and one that falls back for
        // the prerelease names, so the type lookup has to agree with the key lookup in all three
        // situations.
        for (int32_t locale : {kEnUsLocaleIndex, 2, kZuZu}) {
            EXPECT_EQ(std::string(localizedLibraryNameForType(locale, type.typeKey)),
                      name(locale, type.nameKey))
                << type.typeKey << " in " << locale;
        }
    }
    // Literal texts, because the loop above compares two lookups that could both be wrong in the
    // same way.
    EXPECT_EQ(std::string(localizedLibraryNameForType(kEnUsLocaleIndex, "rastello_shapes")),
              "Your Rastello Shapes");
    EXPECT_EQ(std::string(localizedLibraryNameForType(kEnUsLocaleIndex, "other")), "Your Toolkit");
    // A known type does not help an unknown locale: the result is empty, not the toolkit's name.
    EXPECT_EQ(std::string(localizedLibraryNameForType(26, "rastello")), "");
}

} // namespace
