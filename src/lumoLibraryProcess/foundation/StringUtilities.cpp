/*
 * Trims, splits, lower-cases and filters text byte by byte, and reports missing values through an
 * optional error pointer. The tag and set helpers build on trim, and because they collect into
 * sets, entries that become equal after trimming merge into one.
 */
#include "foundation/StringUtilities.h"

#include <OrvexMox/ValidationUtilities.h>
#include <algorithm>
#include <array>
#include <cctype>

namespace _orvexLumoLib {

std::string trim(std::string text, const char* characters) {
    // One flag per byte value. The index goes through unsigned char because bytes from 0x80 up
    // could otherwise give a negative index.
    std::array<bool, 256> inSet{};
    for (const char* c = characters; c != nullptr && *c != '\0'; ++c) {
        inSet[static_cast<unsigned char>(*c)] = true;
    }
    const auto kept = [&inSet](char c) { return !inSet[static_cast<unsigned char>(c)]; };

    // base() of the reverse iterator points just past the last kept byte. If no byte is kept it
    // equals begin(), so the erase empties the text and the second search finds nothing to do.
    const auto last = std::find_if(text.rbegin(), text.rend(), kept);
    text.erase(last.base(), text.end());
    const auto first = std::find_if(text.begin(), text.end(), kept);
    text.erase(text.begin(), first);
    return text;
}

std::string trimmedString(const char* text, const char* characters) {
    return trim(text != nullptr ? std::string(text) : std::string(), characters);
}

std::set<std::string> normalizeTags(const std::set<std::string>& tags, bool dropEmpty) {
    std::set<std::string> result;
    for (const auto& tag : tags) {
        result.insert(trim(tag));
    }
    if (dropEmpty) {
        // Comes after the trimming because a blank tag such as "  " only becomes empty there.
        result.erase(kEmptyString);
    }
    return result;
}

void toStringSet(std::set<std::string>& out, const std::vector<std::string>& list, bool trimStrings,
                 bool dropEmpty) {
    out.clear();
    for (const auto& entry : list) {
        std::string text = trimStrings ? trim(entry) : entry;
        if (dropEmpty && text.empty()) {
            continue;
        }
        out.insert(std::move(text));
    }
}

std::vector<std::string>& removeEmptyStrings(std::vector<std::string>& list) {
    std::erase(list, kEmptyString);
    return list;
}

std::vector<std::string> split(const std::string& text, char delimiter) {
    return OrvexMox::split(text, delimiter);
}

std::string toLowerCase(const std::string& text) {
    std::string result = text;
    // Through unsigned char: bytes from 0x80 up are negative as char, and tolower of a negative value other
    // than EOF is undefined.
    for (char& c : result) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

bool checkNotNull(bool present, std::shared_ptr<OrvexMox::Error>* outError, int32_t code,
                  const char* message) {
    if (present) {
        return true;
    }
    // The error is optional; without a place for it the caller still learns of the failure from
    // the return value.
    if (outError != nullptr) {
        *outError = createErrorWithMessage(code, message, {});
    }
    return false;
}

} // namespace _orvexLumoLib
