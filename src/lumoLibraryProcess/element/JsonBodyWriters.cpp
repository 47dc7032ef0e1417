/*
 * Writes JSON text piece by piece to a stream for hand-built request bodies. The string writer
 * escapes its text and adds the quotation marks, and the string array is built on it, while
 * representations are written by their own text routine.
 */
#include "element/JsonBodyWriters.h"

#include "representation/RepresentationInternal.h"
#include "representation/RepresentationJsonText.h"

#include "json/JsonTextWriters.h"
#include <ostream>

namespace _orvexLumoLib {

void writeJsonString(std::ostream& out, const std::string& text) {
    out << '"' << escapeJsonString(text) << '"';
}

void writeJsonStringMember(std::ostream& out, const char* key, const std::string& value, bool first) {
    appendJsonStringMember(out, key, escapeJsonString(value), first);
}

void writeJsonStringArray(std::ostream& out, const std::set<std::string>& texts) {
    out << '[';
    // Empty until the first text is written, so no comma leads or trails and an empty set gives
    // [].
    const char* separator = "";
    for (const auto& text : texts) {
        out << separator;
        writeJsonString(out, text);
        separator = ",";
    }
    out << ']';
}

void writeRepresentationArray(std::ostream& out,
                              const std::vector<std::shared_ptr<RepresentationInternal>>& representations) {
    out << '[';
    const char* separator = "";
    // One set serves the whole array, so each call can see what the entries before it have
    // recorded.
    std::unordered_set<const RepresentationOmtq*> written;
    for (const auto& representation : representations) {
        out << separator;
        representationToJsonText(*representation->omtqPointer(), out, written);
        separator = ",";
    }
    out << ']';
}

} // namespace _orvexLumoLib
