/*
 * Answers lookups of library names from tables fixed at compile time, one row per locale and one
 * column per name key. A lookup by type string first turns the type into a name key and then joins
 * the path of a lookup by key: bounds check, the locale's own text, then the en_US text. The
 * tables are purely positional, so the texts must follow the order of LibraryNameKey and the rows
 * the order of the locale indices. Locales that share their texts reuse one table with only the
 * code exchanged. Nothing is allocated or changed at run time.
 */
#include "foundation/LocalizedLibraryNames.h"

#include <array>
#include <string_view>
#include <utility>

namespace _orvexLumoLib {

namespace {

// One more than the highest key, kLibraryNamePrereleaseShapes (16). A new key needs this raised
// and a text at the matching position of the tables; a table left shorter holds null there and
// falls back to English.
constexpr size_t kNameKeys = 17;

// One locale's texts by name key; a key the locale lacks holds null.
using LibraryNameTable = std::array<const char*, kNameKeys>;

// The table arrives by value, so the edit touches a copy: withCode(kEsEs, "es_MX") holds "es_MX"
// at position 0 and everything else as in kEsEs, which keeps its own code.
constexpr LibraryNameTable withCode(LibraryNameTable table, const char* code) {
    table[kLibraryNameLocaleCode] = code;
    return table;
}

// Supplies the text wherever another table holds null, so it needs an entry for every key. It must
// stand before kZuZu, which copies from it in a constant expression.
constexpr LibraryNameTable kEnUs{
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

// Row 0. The null at position 1 keeps the later texts in their columns; a lookup of
// kLibraryNameEnUsOnly here yields "en_US_Only" from kEnUs. The other translated tables do the
// same.
constexpr LibraryNameTable kCsCz{
    "cs_CZ",
    nullptr,
    "Vaše knihovna",
    "Vaše sada nástrojů",
    "Vaše knihovna Rastello",
    "Vaše vzorníky Rastello",
    "Vaše štětce Rastello",
    "Vaše přechody Rastello",
    "Vaše vzorky Rastello",
    "Vaše styly Rastello",
    "Vaše tvary Rastello",
    "Vaše vzorníky Rs Prerelease",
    "Vaše štětce Rs Prerelease",
    "Vaše přechody Rs Prerelease",
    "Vaše vzorky Rs Prerelease",
    "Vaše styly Rs Prerelease",
    "Vaše tvary Rs Prerelease",
};

// Row 1. The possessive follows the noun, "Dit" for the one library and "Dine" for the plural
// collections, so each entry is a whole phrase rather than a pattern with a noun filled in.
constexpr LibraryNameTable kDaDk{
    "da_DK",
    nullptr,
    "Dit bibliotek",
    "Dit værktøjssæt",
    "Dit Rastello-bibliotek",
    "Dine Rastello-farveprøver",
    "Dine Rastello-pensler",
    "Dine Rastello-overgange",
    "Dine Rastello-mønstre",
    "Dine Rastello-typografier",
    "Dine Rastello-former",
    "Dine Rs Prerelease-farveprøver",
    "Dine Rs Prerelease-pensler",
    "Dine Rs Prerelease-overgange",
    "Dine Rs Prerelease-mønstre",
    "Dine Rs Prerelease-typografier",
    "Dine Rs Prerelease-former",
};

// Row 2, directly before en_US. A row inserted above it would push en_US off kEnUsLocaleIndex and
// stop the build at the static_assert below.
constexpr LibraryNameTable kDeDe{
    "de_DE",
    nullptr,
    "Ihre Bibliothek",
    "Ihr Toolkit",
    "Ihre Rastello-Bibliothek",
    "Ihre Rastello-Farbfelder",
    "Ihre Rastello-Pinsel",
    "Ihre Rastello-Verläufe",
    "Ihre Rastello-Muster",
    "Ihre Rastello-Stile",
    "Ihre Rastello-Formen",
    "Ihre Rs Prerelease-Farbfelder",
    "Ihre Rs Prerelease-Pinsel",
    "Ihre Rs Prerelease-Verläufe",
    "Ihre Rs Prerelease-Muster",
    "Ihre Rs Prerelease-Stile",
    "Ihre Rs Prerelease-Formen",
};

// Serves rows 4 (es_ES) and 5 (es_MX), so a change of wording here reaches both locales.
constexpr LibraryNameTable kEsEs{
    "es_ES",
    nullptr,
    "Su biblioteca",
    "Su kit de herramientas",
    "Su biblioteca de Rastello",
    "Sus muestras de Rastello",
    "Sus pinceles de Rastello",
    "Sus degradados de Rastello",
    "Sus motivos de Rastello",
    "Sus estilos de Rastello",
    "Sus formas de Rastello",
    "Sus muestras de Rs Prerelease",
    "Sus pinceles de Rs Prerelease",
    "Sus degradados de Rs Prerelease",
    "Sus motivos de Rs Prerelease",
    "Sus estilos de Rs Prerelease",
    "Sus formas de Rs Prerelease",
};

// Row 6. The space before the hyphen in the last six texts is Finnish spelling for a compound
// whose first part is itself several words, so it differs on purpose from "Rastello-".
constexpr LibraryNameTable kFiFi{
    "fi_FI",
    nullptr,
    "Oma kirjasto",
    "Oma työkalupakki",
    "Oma Rastello-kirjasto",
    "Omat Rastello-värimallit",
    "Omat Rastello-siveltimet",
    "Omat Rastello-liukuvärit",
    "Omat Rastello-kuviot",
    "Omat Rastello-tyylit",
    "Omat Rastello-muodot",
    "Omat Rs Prerelease -värimallit",
    "Omat Rs Prerelease -siveltimet",
    "Omat Rs Prerelease -liukuvärit",
    "Omat Rs Prerelease -kuviot",
    "Omat Rs Prerelease -tyylit",
    "Omat Rs Prerelease -muodot",
};

// Serves three rows: 7 (fr_CA), 8 (fr_FR) and 9 (fr_MA). A wording meant for one of them alone
// needs a table of its own.
constexpr LibraryNameTable kFrFr{
    "fr_FR",
    nullptr,
    "Votre bibliothèque",
    "Votre boîte à outils",
    "Votre bibliothèque Rastello",
    "Vos nuances Rastello",
    "Vos pinceaux Rastello",
    "Vos dégradés Rastello",
    "Vos motifs Rastello",
    "Vos styles Rastello",
    "Vos formes Rastello",
    "Vos nuances Rs Prerelease",
    "Vos pinceaux Rs Prerelease",
    "Vos dégradés Rs Prerelease",
    "Vos motifs Rs Prerelease",
    "Vos styles Rs Prerelease",
    "Vos formes Rs Prerelease",
};

// Row 10. Possession shows in the noun's ending as well as in "Az Ön", so replacing a noun means
// inflecting it too.
constexpr LibraryNameTable kHuHu{
    "hu_HU",
    nullptr,
    "Az Ön könyvtára",
    "Az Ön eszközkészlete",
    "Az Ön Rastello-könyvtára",
    "Az Ön Rastello-színmintái",
    "Az Ön Rastello-ecsetjei",
    "Az Ön Rastello-színátmenetei",
    "Az Ön Rastello-mintázatai",
    "Az Ön Rastello-stílusai",
    "Az Ön Rastello-alakzatai",
    "Az Ön RS Prerelease-színmintái",
    "Az Ön RS Prerelease-ecsetjei",
    "Az Ön RS Prerelease-színátmenetei",
    "Az Ön RS Prerelease-mintázatai",
    "Az Ön RS Prerelease-stílusai",
    "Az Ön RS Prerelease-alakzatai",
};

// Row 11. The texts have no possessive, so the default library is plainly "Libreria" and the
// toolkit "Toolkit".
constexpr LibraryNameTable kItIt{
    "it_IT",
    nullptr,
    "Libreria",
    "Toolkit",
    "Libreria Rastello",
    "Campioni Rastello",
    "Pennelli Rastello",
    "Sfumature Rastello",
    "Pattern Rastello",
    "Stili Rastello",
    "Forme Rastello",
    "Campioni Rs Prerelease",
    "Pennelli Rs Prerelease",
    "Sfumature Rs Prerelease",
    "Pattern Rs Prerelease",
    "Stili Rs Prerelease",
    "Forme Rs Prerelease",
};

// Row 12. These are narrow strings in which one kana takes several bytes, so a length in char is
// not a count of characters.
constexpr LibraryNameTable kJaJp{
    "ja_JP",
    nullptr,
    "ライブラリ",
    "ツールキット",
    "Rastello ライブラリ",
    "Rastello スウォッチ",
    "Rastello ブラシ",
    "Rastello グラデーション",
    "Rastello パターン",
    "Rastello スタイル",
    "Rastello シェイプ",
    "Rs Prerelease スウォッチ",
    "Rs Prerelease ブラシ",
    "Rs Prerelease グラデーション",
    "Rs Prerelease パターン",
    "Rs Prerelease スタイル",
    "Rs Prerelease シェイプ",
};

// Row 13. The word for swatches contains a space itself, so a text cannot be split at spaces to
// find out which kind of library it names.
constexpr LibraryNameTable kKoKr{
    "ko_KR",
    nullptr,
    "귀하의 라이브러리",
    "귀하의 툴킷",
    "귀하의 Rastello 라이브러리",
    "귀하의 Rastello 색상 견본",
    "귀하의 Rastello 브러시",
    "귀하의 Rastello 그레이디언트",
    "귀하의 Rastello 패턴",
    "귀하의 Rastello 스타일",
    "귀하의 Rastello 모양",
    "귀하의 Rs Prerelease 색상 견본",
    "귀하의 Rs Prerelease 브러시",
    "귀하의 Rs Prerelease 그레이디언트",
    "귀하의 Rs Prerelease 패턴",
    "귀하의 Rs Prerelease 스타일",
    "귀하의 Rs Prerelease 모양",
};

// Row 14. Close to the Danish table but not equal to it: styles are "stiler" here and
// "typografier" there, so withCode on kDaDk would not do.
constexpr LibraryNameTable kNbNo{
    "nb_NO",
    nullptr,
    "Ditt bibliotek",
    "Ditt verktøysett",
    "Ditt Rastello-bibliotek",
    "Dine Rastello-fargeprøver",
    "Dine Rastello-pensler",
    "Dine Rastello-overganger",
    "Dine Rastello-mønstre",
    "Dine Rastello-stiler",
    "Dine Rastello-former",
    "Dine Rs Prerelease-fargeprøver",
    "Dine Rs Prerelease-pensler",
    "Dine Rs Prerelease-overganger",
    "Dine Rs Prerelease-mønstre",
    "Dine Rs Prerelease-stiler",
    "Dine Rs Prerelease-former",
};

// Row 15. "Uw" serves singular and plural alike, so only the noun varies from entry to entry.
constexpr LibraryNameTable kNlNl{
    "nl_NL",
    nullptr,
    "Uw bibliotheek",
    "Uw toolkit",
    "Uw Rastello-bibliotheek",
    "Uw Rastello-stalen",
    "Uw Rastello-penselen",
    "Uw Rastello-verlopen",
    "Uw Rastello-patronen",
    "Uw Rastello-stijlen",
    "Uw Rastello-vormen",
    "Uw Rs Prerelease-stalen",
    "Uw Rs Prerelease-penselen",
    "Uw Rs Prerelease-verlopen",
    "Uw Rs Prerelease-patronen",
    "Uw Rs Prerelease-stijlen",
    "Uw Rs Prerelease-vormen",
};

// Row 16. The possessive takes three forms, "Twoja", "Twój" and "Twoje", and has to be changed
// together with its noun.
constexpr LibraryNameTable kPlPl{
    "pl_PL",
    nullptr,
    "Twoja biblioteka",
    "Twój zestaw narzędzi",
    "Twoja biblioteka Rastello",
    "Twoje próbki Rastello",
    "Twoje pędzle Rastello",
    "Twoje gradienty Rastello",
    "Twoje wzorki Rastello",
    "Twoje style Rastello",
    "Twoje kształty Rastello",
    "Twoje próbki Rs Prerelease",
    "Twoje pędzle Rs Prerelease",
    "Twoje gradienty Rs Prerelease",
    "Twoje wzorki Rs Prerelease",
    "Twoje style Rs Prerelease",
    "Twoje kształty Rs Prerelease",
};

// Row 17. Gender decides between "Suas" (amostras, formas) and "Seus" (pincéis, estilos), so a new
// noun may need the other form.
constexpr LibraryNameTable kPtBr{
    "pt_BR",
    nullptr,
    "Sua biblioteca",
    "Seu kit de ferramentas",
    "Sua biblioteca do Rastello",
    "Suas amostras do Rastello",
    "Seus pincéis do Rastello",
    "Seus degradês do Rastello",
    "Seus padrões do Rastello",
    "Seus estilos do Rastello",
    "Suas formas do Rastello",
    "Suas amostras do Rs Prerelease",
    "Seus pincéis do Rs Prerelease",
    "Seus degradês do Rs Prerelease",
    "Seus padrões do Rs Prerelease",
    "Seus estilos do Rs Prerelease",
    "Suas formas do Rs Prerelease",
};

// Row 18. Product names stay in Latin letters inside the Cyrillic text, as they do in the other
// non-Latin tables.
constexpr LibraryNameTable kRuRu{
    "ru_RU",
    nullptr,
    "Ваша библиотека",
    "Ваш набор инструментов",
    "Ваша библиотека Rastello",
    "Ваши образцы цвета Rastello",
    "Ваши кисти Rastello",
    "Ваши градиенты Rastello",
    "Ваши узоры Rastello",
    "Ваши стили Rastello",
    "Ваши фигуры Rastello",
    "Ваши образцы цвета Rs Prerelease",
    "Ваши кисти Rs Prerelease",
    "Ваши градиенты Rs Prerelease",
    "Ваши узоры Rs Prerelease",
    "Ваши стили Rs Prerelease",
    "Ваши фигуры Rs Prerelease",
};

// Row 19. "Ditt" goes with the library, "Din" with the toolkit and "Dina" with the plurals;
// "format" is the plural noun used for styles.
constexpr LibraryNameTable kSvSe{
    "sv_SE",
    nullptr,
    "Ditt bibliotek",
    "Din verktygslåda",
    "Ditt Rastello-bibliotek",
    "Dina Rastello-färgrutor",
    "Dina Rastello-penslar",
    "Dina Rastello-övertoningar",
    "Dina Rastello-mönster",
    "Dina Rastello-format",
    "Dina Rastello-former",
    "Dina Rs Prerelease-färgrutor",
    "Dina Rs Prerelease-penslar",
    "Dina Rs Prerelease-övertoningar",
    "Dina Rs Prerelease-mönster",
    "Dina Rs Prerelease-format",
    "Dina Rs Prerelease-former",
};

// Row 20. The product name comes first and the possessive is an ending on the last word, so the
// texts share no common opening word.
constexpr LibraryNameTable kTrTr{
    "tr_TR",
    nullptr,
    "Kitaplığınız",
    "Araç Setiniz",
    "Rastello Kitaplığınız",
    "Rastello Renk Örnekleriniz",
    "Rastello Fırçalarınız",
    "Rastello Degradeleriniz",
    "Rastello Desenleriniz",
    "Rastello Stilleriniz",
    "Rastello Şekilleriniz",
    "Rs Prerelease Renk Örnekleriniz",
    "Rs Prerelease Fırçalarınız",
    "Rs Prerelease Degradeleriniz",
    "Rs Prerelease Desenleriniz",
    "Rs Prerelease Stilleriniz",
    "Rs Prerelease Şekilleriniz",
};

// Row 21. Even words that look Russian differ in their letters ("бібліотека" against
// "библиотека"), so a byte comparison never matches the two default names.
constexpr LibraryNameTable kUkUa{
    "uk_UA",
    nullptr,
    "Ваша бібліотека",
    "Ваш набір інструментів",
    "Ваша бібліотека Rastello",
    "Ваші зразки кольорів Rastello",
    "Ваші пензлі Rastello",
    "Ваші градієнти Rastello",
    "Ваші візерунки Rastello",
    "Ваші стилі Rastello",
    "Ваші фігури Rastello",
    "Ваші зразки кольорів Rs Prerelease",
    "Ваші пензлі Rs Prerelease",
    "Ваші градієнти Rs Prerelease",
    "Ваші візерунки Rs Prerelease",
    "Ваші стилі Rs Prerelease",
    "Ваші фігури Rs Prerelease",
};

// Row 22, in simplified characters. The default name, "您的库", also differs in wording from the one
// in kZhTw.
constexpr LibraryNameTable kZhCn{
    "zh_CN",
    nullptr,
    "您的库",
    "您的工具包",
    "您的 Rastello 库",
    "您的 Rastello 色板",
    "您的 Rastello 画笔",
    "您的 Rastello 渐变",
    "您的 Rastello 图案",
    "您的 Rastello 样式",
    "您的 Rastello 形状",
    "您的 RS Prerelease 色板",
    "您的 RS Prerelease 画笔",
    "您的 RS Prerelease 渐变",
    "您的 RS Prerelease 图案",
    "您的 RS Prerelease 样式",
    "您的 RS Prerelease 形状",
};

// Row 23. More than a change of script from kZhCn: brushes are "筆刷" here and "画笔" there, so
// neither table can be derived by converting characters.
constexpr LibraryNameTable kZhTw{
    "zh_TW",
    nullptr,
    "您的資料庫",
    "您的工具組",
    "您的 Rastello 資料庫",
    "您的 Rastello 色票",
    "您的 Rastello 筆刷",
    "您的 Rastello 漸層",
    "您的 Rastello 圖樣",
    "您的 Rastello 樣式",
    "您的 Rastello 形狀",
    "您的 Rs Prerelease 色票",
    "您的 Rs Prerelease 筆刷",
    "您的 Rs Prerelease 漸層",
    "您的 Rs Prerelease 圖樣",
    "您的 Rs Prerelease 樣式",
    "您的 Rs Prerelease 形狀",
};

// The en_US texts of the default library and the toolkit and Rastello libraries; no prerelease names.
constexpr LibraryNameTable kZuZu{
    "zu_ZU",  nullptr,  kEnUs[2], kEnUs[3], kEnUs[4],  kEnUs[5],
    kEnUs[6], kEnUs[7], kEnUs[8], kEnUs[9], kEnUs[10],
};

// The test locale: a tag per key, then characters that show a text which escaped translation.
constexpr LibraryNameTable kZzZz{
    "zz_ZZ",
    nullptr,
    "[D] ćčŁįb_Your Library",
    "[T] ćčŁįb_Your Toolkit",
    "[RL] ćčŁįb_Your Rastello Library",
    "[RSw] ćčŁįb_Your Rastello Swatches",
    "[RB] ćčŁįb_Your Rastello Brushes",
    "[RG] ćčŁįb_Your Rastello Gradients",
    "[RP] ćčŁįb_Your Rastello Patterns",
    "[RSt] ćčŁįb_Your Rastello Styles",
    "[RSh] ćčŁįb_Your Rastello Shapes",
    "[PSw] ćčŁįb_Your Rs Prerelease Swatches",
    "[PB] ćčŁįb_Your Rs Prerelease Brushes",
    "[PG] ćčŁįb_Your Rs Prerelease Gradients",
    "[PP] ćčŁįb_Your Rs Prerelease Patterns",
    "[PSt] ćčŁįb_Your Rs Prerelease Styles",
    "[PSh] ćčŁįb_Your Rs Prerelease Shapes",
};

// By locale index: the locale codes in alphabetical order.
constexpr std::array<LibraryNameTable, kLocalizedLibraryNameLocales> kLocalizedLibraryNames{
    kCsCz, kDaDk,
    kDeDe, kEnUs,
    kEsEs, withCode(kEsEs, "es_MX"),
    kFiFi, withCode(kFrFr, "fr_CA"),
    kFrFr, withCode(kFrFr, "fr_MA"),
    kHuHu, kItIt,
    kJaJp, kKoKr,
    kNbNo, kNlNl,
    kPlPl, kPtBr,
    kRuRu, kSvSe,
    kTrTr, kUkUa,
    kZhCn, kZhTw,
    kZuZu, kZzZz,
};

// Compares pointers, not characters: it holds because row 3 is a copy of kEnUs and so carries the
// very same literal. It stops the build when en_US leaves kEnUsLocaleIndex, but says nothing about
// the order of the other rows.
static_assert(kLocalizedLibraryNames[kEnUsLocaleIndex][kLibraryNameLocaleCode] == kEnUs[0]);

// Toolkit and default library are absent on purpose of the lookup: the toolkit is what an
// unmatched type falls through to, and no type string leads to the default name. Each prerelease
// type needs its own entry because whole strings are compared, not prefixes.
constexpr std::array<std::pair<std::string_view, LibraryNameKey>, 13> kLibraryTypeNameKeys{{
    {"rastello", kLibraryNameRastello},
    {"rastello_swatches", kLibraryNameRastelloSwatches},
    {"rastello_brushes", kLibraryNameRastelloBrushes},
    {"rastello_gradients", kLibraryNameRastelloGradients},
    {"rastello_patterns", kLibraryNameRastelloPatterns},
    {"rastello_styles", kLibraryNameRastelloStyles},
    {"rastello_shapes", kLibraryNameRastelloShapes},
    {"rastello_swatches_prerelease", kLibraryNamePrereleaseSwatches},
    {"rastello_brushes_prerelease", kLibraryNamePrereleaseBrushes},
    {"rastello_gradients_prerelease", kLibraryNamePrereleaseGradients},
    {"rastello_patterns_prerelease", kLibraryNamePrereleasePatterns},
    {"rastello_styles_prerelease", kLibraryNamePrereleaseStyles},
    {"rastello_shapes_prerelease", kLibraryNamePrereleaseShapes},
}};

} // namespace

// Tries the locale's row first and kEnUs second. Row 24 (zu_ZU) has no text for key 11, so that
// lookup gives "Your Rs Prerelease Swatches"; row 2 with key 11 gives "Ihre Rs
// Prerelease-Farbfelder".
const char* localizedLibraryName(int32_t localeIndex, int32_t nameKey) {
    // A negative key is refused before the cast, which would turn it into a huge number. Values
    // outside the table, such as locale 26 or key 17, give an empty text and not the English one.
    if (localeIndex < 0 || localeIndex >= kLocalizedLibraryNameLocales || nameKey < 0 ||
        static_cast<size_t>(nameKey) >= kNameKeys) {
        return "";
    }
    // Null means that the locale lacks this text, including the trailing entries that a shorter
    // initialiser such as that of kZuZu leaves unset.
    if (const char* text = kLocalizedLibraryNames[localeIndex][nameKey]) {
        return text;
    }
    const char* english = kEnUs[nameKey];
    // kEnUs is filled for all 17 keys, so the empty text matters only if a key is added without an
    // English name; callers still never receive null.
    return english ? english : "";
}

// An index outside 0..25 gives an empty name, not "Your Library", so a caller that needs a real
// name must pass a valid index.
const char* defaultLibraryName(const int32_t& localeIndex) {
    return localizedLibraryName(localeIndex, kLibraryNameDefault);
}

// Scans the 13 types in turn and hands the key it finds to localizedLibraryName. With locale 2,
// "rastello_swatches" becomes key 5 and gives "Ihre Rastello-Farbfelder".
const char* localizedLibraryNameForType(const int32_t& localeIndex, const std::string& typeKey) {
    for (const auto& [type, nameKey] : kLibraryTypeNameKeys) {
        if (type == typeKey) {
            return localizedLibraryName(localeIndex, nameKey);
        }
    }
    // Reached by an empty type, an unknown one, or one in other letter case such as "Rastello"; a
    // bad locale index still gives an empty text.
    return localizedLibraryName(localeIndex, kLibraryNameToolkit);
}

} // namespace _orvexLumoLib
