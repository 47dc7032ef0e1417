/*
 * Checks text arguments and reports failures by exception, by bool or by returned error. The
 * throwing checks of const char* values meet in checkedValue and the bool-returning ones in
 * checkStringArgument; both handle null first, then trim, then test for empty. The URL checks pass
 * the trimmed text to parseUri and judge the parts it splits off, since the split itself accepts
 * nearly anything. validateGuid takes its text as it stands, without trimming, and stops at the
 * first failure.
 */
#include "foundation/ArgumentValidation.h"

#include "foundation/StringUtilities.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace _orvexLumoLib {

namespace {

// The thrown object is the shared pointer itself, so a handler for std::exception does not catch
// it.
[[noreturn]] void throwArgumentError(int32_t code, const std::string& message) {
    throw createErrorWithMessage(code, message.c_str(), {});
}

std::string checkedValue(const char* value, int32_t code, const std::string& nullMessage,
                         const std::string& emptyMessage) {
    // Null is handled before the trim, so trimmedString gets a real text. A value of blanks only,
    // such as "  ", ends with the empty message.
    if (value == nullptr) {
        throwArgumentError(code, nullMessage);
    }
    std::string trimmed = trimmedString(value);
    if (trimmed.empty()) {
        throwArgumentError(code, emptyMessage);
    }
    return trimmed;
}

// Only text is folded, so lowerCaseWord must already be in lower case. The size test comes first
// and spares copying a long text that cannot match.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCaseWord) {
    return text.size() == lowerCaseWord.size() && toLowerCase(std::string(text)) == lowerCaseWord;
}

// "/D:" alone or followed by a separator: a drive path written after the root of a file URL.
bool startsWithSlashAndDrive(const std::string& path) {
    // Three characters are needed before indexes 0 to 2 may be read; path[3] below is read only
    // when the size is not 3.
    if (path.size() < 3 || path[0] != '/' || path[2] != ':') {
        return false;
    }
    // Setting bit 0x20 turns 'D' (0x44) into 'd' (0x64), so one range test covers both cases.
    const auto letter = static_cast<unsigned char>(path[1] | 0x20);
    return letter >= 'a' && letter <= 'z' && (path.size() == 3 || path[3] == '/' || path[3] == '\\');
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The groups 8-4-4-4-12 put the dashes at 8, 8+1+4=13, 18 and 23. Together the two tables cover
// the indexes 0 to 35 once each, so a change to one needs the matching change to the other.
constexpr std::array<uint64_t, 4> kGuidDashPositions = {8, 13, 18, 23};
constexpr std::array<uint64_t, 32> kGuidHexPositions = {0,  1,  2,  3,  4,  5,  6,  7,  9,  10, 11,
                                                        12, 14, 15, 16, 17, 19, 20, 21, 22, 24, 25,
                                                        26, 27, 28, 29, 30, 31, 32, 33, 34, 35};

} // namespace

std::string validateStringArgument(const char* value, const char* argumentName) {
    // A null argument name counts as empty; the message then starts with its blank.
    const std::string name = argumentName != nullptr ? argumentName : "";
    return checkedValue(value, kErrorInvalidArgument, name + " can't be null", name + " cant' be empty");
}

std::string validateIdArgument(const char* value) {
    return validateStringArgument(value, "id");
}

std::string validateNameArgument(const char* value) {
    return validateStringArgument(value, "name");
}

std::string checkedId(const char* value) {
    return checkedValue(value, kErrorInvalidArgument, "id can't be null", "id can't be empty");
}

std::string checkedName(const char* value) {
    return checkedValue(value, kErrorInvalidArgument, "name can't be null", "name can't be empty");
}

std::string checkedType(const char* value) {
    return checkedValue(value, kErrorInvalidArgument, "type can't be null", "type can't be empty");
}

std::string checkedTrimmedString(const char* value, int32_t code, const char* nullMessage,
                                 const char* emptyMessage) {
    // A null message becomes an empty text, because building a std::string from a null pointer is
    // undefined.
    return checkedValue(value, code, nullMessage != nullptr ? nullMessage : "",
                        emptyMessage != nullptr ? emptyMessage : "");
}

bool trimInPlaceAndCheck(std::string& text, ErrorPointer error) {
    if (!text.empty()) {
        // The trimmed copy replaces text only once it is known to hold something, so a text of
        // blanks only fails without being assigned.
        std::string trimmed = trim(text);
        if (!trimmed.empty()) {
            text = std::move(trimmed);
            return true;
        }
    }
    if (error) {
        throw error;
    }
    return false;
}

bool checkStringArgument(const char* value, std::string* outText, ErrorPointer* outError, int32_t code,
                         const char* nullMessage, const char* emptyMessage) {
    if (value == nullptr) {
        if (outError != nullptr) {
            *outError = createErrorWithMessage(code, nullMessage, {});
        }
        return false;
    }
    std::string trimmed = trimmedString(value);
    // Emptiness is recorded before the move below, since a moved-from string has no specified
    // content.
    const bool empty = trimmed.empty();
    if (outText != nullptr) {
        *outText = std::move(trimmed);
    }
    if (empty) {
        if (outError != nullptr) {
            *outError = createErrorWithMessage(code, emptyMessage, {});
        }
        return false;
    }
    return true;
}

bool checkIdArgument(const char* value, std::string* outText, ErrorPointer* outError) {
    return checkStringArgument(value, outText, outError, kErrorInvalidArgument, "id can't be null",
                               "id can't be empty");
}

bool checkNameArgument(const char* value, std::string* outText, ErrorPointer* outError) {
    return checkStringArgument(value, outText, outError, kErrorInvalidArgument, "name can't be null",
                               "name can't be empty");
}

bool validateTypeArgument(const char* value, std::string* outText, ErrorPointer* outError) {
    return checkStringArgument(value, outText, outError, kErrorInvalidArgument, "type can't be null",
                               "type can't be empty");
}

bool validateUrlArgument(const char* value, std::string* outText, ErrorPointer* outError) {
    if (!checkStringArgument(value, outText, outError, kErrorInvalidArgument, "url can't be null",
                             "url can't be empty")) {
        return false;
    }
    std::string scheme;
    // parseUri accepts any non-null text, so the scheme test decides: "C:/a" has only one letter
    // before the colon, hence no scheme, and is refused.
    if (!parseUri(outText->c_str(), &scheme, nullptr, nullptr) || scheme.empty()) {
        if (outError != nullptr) {
            *outError = createError(kErrorInvalidArgument, {});
        }
        return false;
    }
    return true;
}

bool validateUrlOrFilePathArgument(const char* value, bool* isFilePath, std::string* outText,
                                   ErrorPointer* outError) {
    if (!checkStringArgument(value, outText, outError, kErrorInvalidArgument, "urlOrFilePath can't be null",
                             "urlOrFilePath can't be empty")) {
        // isFilePath keeps the caller's value on this failure, so it means something only after a
        // true result.
        return false;
    }
    *isFilePath = true;
    std::string scheme;
    std::string authority;
    std::string path;
    if (!parseUri(outText->c_str(), &scheme, &authority, &path) || scheme.empty()) {
        // A text without a scheme is a path and stays as trimmed: "C:/a", "/a" and "a/b" all end
        // here.
        return true;
    }
    // Schemes are case-insensitive: "FILE:///C:/a" names the same file as "file:///C:/a".
    if (equalsIgnoringCase(scheme, "file")) {
        if (authority.size() == 2 && authority[1] == ':') {
            *outText = authority + path;
        } else if (authority.empty() || equalsIgnoringCase(authority, "localhost")) {
            // "localhost" names this machine, as an empty host does. "file:///D:/a" names the drive
            // path "D:/a": the slash before the drive only ends the empty host.
            *outText = startsWithSlashAndDrive(path) ? path.substr(1) : path;
        } else {
            // A host names a file share; dropping it would name a different, local file.
            *outText = "//" + authority + path;
        }
        return true;
    }
    *isFilePath = false;
    // For any other scheme outText still holds the whole trimmed URL.
    return true;
}

// The URI split "^(([^:\/?#]{2,}):)?(//([^\/?#]*))?([^?#]*)(\?([^#]*))?(#(.*))?" (POSIX extended, so the
// backslash inside the brackets is a character of its own), written out by hand: a library regex engine
// recurses once per character and overflows the stack on long texts such as data URLs.
bool parseUri(const char* text, std::string* scheme, std::string* authority, std::string* path) {
    if (text == nullptr) {
        return false;
    }
    // The parts are views into text and are copied out only at the end, so no output may be the
    // string that text points into.
    std::string_view rest(text);

    std::string_view schemePart;
    const size_t schemeEnd = rest.find_first_of(":\\/?#");
    if (schemeEnd != std::string_view::npos && schemeEnd >= 2 && rest[schemeEnd] == ':') {
        schemePart = rest.substr(0, schemeEnd);
        rest.remove_prefix(schemeEnd + 1);
    }

    std::string_view authorityPart;
    if (rest.starts_with("//")) {
        // npos is the largest size_t, so min turns "no delimiter" into the end of the text:
        // "//host" gives the authority "host" and leaves nothing for the path. The search starts
        // at 2, so the subtraction below cannot wrap.
        const size_t authorityEnd = std::min(rest.find_first_of("\\/?#", 2), rest.size());
        authorityPart = rest.substr(2, authorityEnd - 2);
        rest.remove_prefix(authorityEnd);
    }

    const std::string_view pathPart = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));

    if (scheme != nullptr) {
        *scheme = schemePart;
    }
    if (authority != nullptr) {
        *authority = authorityPart;
    }
    if (path != nullptr) {
        *path = pathPart;
    }
    return true;
}

ErrorPointer checkGuidDash(std::string text, uint64_t position) {
    // The range test comes first, so a position past the end gives an error and not an
    // out-of-range read.
    if (position < text.size() && text[position] == '-') {
        return {};
    }
    const std::string message = "GUID symbol at pos:" + std::to_string(position) + " must be '-'";
    return createErrorWithMessage(kErrorInvalidArgument, message.c_str(), {});
}

ErrorPointer checkGuidHexDigit(std::string text, uint64_t position) {
    if (position < text.size() && isHexDigit(text[position])) {
        return {};
    }
    const std::string message = "GUID symbol at pos:" + std::to_string(position) + " must be HEX symbol";
    return createErrorWithMessage(kErrorInvalidArgument, message.c_str(), {});
}

ErrorPointer validateGuid(const std::string& text) {
    // A GUID in braces has 38 characters and already fails here.
    if (text.size() != 36) {
        return createErrorWithMessage(kErrorInvalidArgument,
                                      "GUID sting length with dashes must be equal to 36", {});
    }
    // Dashes are checked before digits, so a text with both kinds of error reports the dash, even
    // when the bad digit comes earlier.
    for (const uint64_t position : kGuidDashPositions) {
        if (auto error = checkGuidDash(text, position)) {
            return error;
        }
    }
    for (const uint64_t position : kGuidHexPositions) {
        if (auto error = checkGuidHexDigit(text, position)) {
            return error;
        }
    }
    return {};
}

ErrorPointer validateHttpsUrl(const char* value) {
    std::string url;
    ErrorPointer error;
    if (!checkStringArgument(value, &url, &error, kErrorInvalidArgument, "url can't be null",
                             "url can't be empty")) {
        return error;
    }
    std::string scheme;
    std::string authority;
    std::string path;
    if (!parseUri(url.c_str(), &scheme, &authority, &path)) {
        const std::string message = "invalid url: \"" + url + "\"";
        return createErrorWithMessage(kErrorInvalidArgument, message.c_str(), {});
    }
    if (scheme != "https") {
        const std::string message =
            "url: " + url + "  has invalid protocol: '" + scheme + "' when expected 'https'.";
        return createErrorWithMessage(kErrorInvalidArgument, message.c_str(), {});
    }
    if (path.find_first_not_of('/') == std::string::npos) {
        const std::string message = "url: " + url + " has empty path";
        return createErrorWithMessage(kErrorInvalidArgument, message.c_str(), {});
    }
    return {};
}

} // namespace _orvexLumoLib
