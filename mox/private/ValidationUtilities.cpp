/*
 * Checks the texts and property keys that manifests use: media types, date-times, UUIDs and the
 * keys of nodes and components. The text checks are pure predicates that answer with a bool. The
 * key checks return nothing: they look a key up in the constant tables below and report what they
 * find through the log or a logged assertion. The media type checks build on one another, from a
 * plain split at the slash up to a test for one fixed suffix.
 */
#include <OrvexMox/Logging.h>
#include <OrvexMox/ValidationUtilities.h>
#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>
#include <string_view>

namespace OrvexMox {

int validationUtilitiesVersion() {
    return 1;
}

const std::vector<std::string> kTextMediaTypePrefixes = {"text/"};
const std::vector<std::string> kTextMediaTypeSuffixes = {"+json", "+xml", "/json", "/xml"};

const std::unordered_set<std::string> kKnownNodeKeys = {"id",
                                                        "name",
                                                        "path",
                                                        "type",
                                                        "rel",
                                                        "children",
                                                        "components",
                                                        "manifest-format-version",
                                                        "local",
                                                        "state",
                                                        "archivalState",
                                                        "_links",
                                                        "tags",
                                                        "typeVersion",
                                                        "units",
                                                        "pixelsPerMeter",
                                                        "created",
                                                        "modified",
                                                        "length",
                                                        "width",
                                                        "height",
                                                        "x",
                                                        "y"};
// Each key here is also in the known set, so a restricted key draws its own warning and then still
// has its value type checked.
const std::unordered_set<std::string> kRestrictedNodeKeys = {
    "id",    "path",  "type",         "children", "components", "manifest-format-version",
    "state", "local", "archivalState"};
const std::unordered_set<std::string> kKnownComponentKeys = {
    "id",     "name",           "path",    "type",     "rel",    "state", "version", "etag", "md5",
    "_links", "pixelsPerMeter", "created", "modified", "length", "width", "height",  "x",    "y"};
const std::unordered_set<std::string> kRestrictedComponentKeys = {"id",      "path",   "type", "state",
                                                                  "version", "length", "etag", "md5"};
const std::vector<std::string> kNodeStructureKeys = {"id", "path", "children", "components"};

namespace {

// Accepts ASCII digits whatever the locale, unlike std::isdigit, and takes a plain char without a
// cast.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads fixed-width decimal fields from the front of a text.
class FieldReader {
public:
    // Holds a view and no copy, so the text must outlive the reader.
    explicit FieldReader(std::string_view text)
        : rest_(text) {}

    bool atEnd() const { return rest_.empty(); }

    // Consumes one character if it is in the accepted set. On failure nothing is consumed, which
    // lets a caller probe for an optional part and carry on with the same text.
    bool character(std::string_view accepted) {
        if (rest_.empty() || accepted.find(rest_.front()) == std::string_view::npos) {
            return false;
        }
        rest_.remove_prefix(1);
        return true;
    }

    /// At least one digit, as many as there are.
    bool digits() {
        // The count is zero when the text is empty or starts with something else, and then nothing
        // is removed.
        const size_t count = std::find_if_not(rest_.begin(), rest_.end(), isDigit) - rest_.begin();
        rest_.remove_prefix(count);
        return count > 0;
    }

    /// Two digits forming a number from `low` to `high`.
    bool twoDigits(int low, int high) {
        if (rest_.size() < 2 || !isDigit(rest_[0]) || !isDigit(rest_[1])) {
            return false;
        }
        const int value = (rest_[0] - '0') * 10 + (rest_[1] - '0');
        // The digits are consumed even when the number turns out to be out of range, so after a
        // false result the reader cannot be used to try another reading.
        rest_.remove_prefix(2);
        return value >= low && value <= high;
    }

private:
    std::string_view rest_;
};

} // namespace

// std::getline yields no piece after a trailing delimiter: with '/', "a/" gives one piece, "/a"
// gives an empty piece and "a", and an empty text gives none.
std::vector<std::string> split(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    std::string piece;
    while (std::getline(stream, piece, delimiter)) {
        pieces.push_back(piece);
    }
    return pieces;
}

// Compares case-sensitively against the start and end of the whole text, so a parameter after the
// subtype hides the suffix: "application/json" matches, but "application/json; charset=utf-8" does
// not.
bool isTextMediaType(const std::string& mediaType) {
    const std::string_view text(mediaType);
    return std::any_of(kTextMediaTypePrefixes.begin(), kTextMediaTypePrefixes.end(),
                       [&](const std::string& prefix) { return text.starts_with(prefix); }) ||
           std::any_of(kTextMediaTypeSuffixes.begin(), kTextMediaTypeSuffixes.end(),
                       [&](const std::string& suffix) { return text.ends_with(suffix); });
}

bool isValidMediaType(const std::string& mediaType) {
    const auto parts = split(mediaType, '/');
    // "text/" fails on the count, since split yields one piece for it, and "/json" fails on its
    // empty first piece.
    if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) {
        return false;
    }
    const auto subtypeParts = split(parts[1], '+');
    // Refuses a subtype that has a suffix but nothing in front of it, such as "application/+json".
    return !(subtypeParts.size() == 2 && subtypeParts[0].empty());
}

bool isMediaTypeWithSuffix(const std::string& mediaType, const std::string& suffix) {
    if (!isValidMediaType(mediaType)) {
        return false;
    }
    // Index 1 exists because the validity check above requires exactly two pieces.
    const std::string subtype = split(mediaType, '/')[1];
    // The suffix is given without its plus sign. The size must leave room for that sign and at
    // least one character before it, which also keeps the index in range: for "mox", "a+mox" has
    // the required five characters.
    return subtype.size() >= suffix.size() + 2 && std::string_view(subtype).ends_with(suffix) &&
           subtype[subtype.size() - suffix.size() - 1] == '+';
}

// This is not the plain negation of the check above: an invalid media type fails both.
bool isMediaTypeWithoutSuffix(const std::string& mediaType, const std::string& suffix) {
    return isValidMediaType(mediaType) && !isMediaTypeWithSuffix(mediaType, suffix);
}

bool isMoxMediaType(const std::string& mediaType) {
    return isMediaTypeWithSuffix(mediaType, "mox");
}

// The whole-text match of
// "^([0-9]+)-(0[1-9]|1[012])-(0[1-9]|[12][0-9]|3[01])[Tt]([01][0-9]|2[0-3]):([0-5][0-9]):([0-5][0-9]|60)
//  (\.[0-9]+)?(([Zz])|([+-]([01][0-9]|2[0-3]):[0-5][0-9]))$", read field by field: a regex engine recurses
// once per character of the year and overflows the stack on long texts. The offset sign is '+' or '-'
// only; a '|' is no sign.
bool isValidDateTime(const std::string& text) {
    // The order of the operands is the order of the fields in the text, and && stops at the first
    // that fails. The day is checked without regard to the month, as in the pattern, so
    // "2024-02-31T23:59:60Z" passes.
    FieldReader reader(text);
    const bool dateAndTime = reader.digits() && reader.character("-") && reader.twoDigits(1, 12) &&
                             reader.character("-") && reader.twoDigits(1, 31) && reader.character("Tt") &&
                             reader.twoDigits(0, 23) && reader.character(":") && reader.twoDigits(0, 59) &&
                             reader.character(":") && reader.twoDigits(0, 60);
    if (!dateAndTime) {
        return false;
    }
    // The fraction is optional, but once the dot has been consumed at least one digit has to
    // follow.
    if (reader.character(".") && !reader.digits()) {
        return false;
    }
    // After a Z nothing may follow; without one, a signed offset such as "+05:30" is required.
    if (reader.character("Zz")) {
        return reader.atEnd();
    }
    return reader.character("+-") && reader.twoDigits(0, 23) && reader.character(":") &&
           reader.twoDigits(0, 59) && reader.atEnd();
}

bool isValidUUID(const std::string& text) {
    // Compiled once, on the first call, because building a std::regex is costly; C++ guarantees
    // that concurrent first calls initialise it a single time.
    static const std::regex kUUIDPattern(
        "^[A-Fa-f0-9]{8}-[A-Fa-f0-9]{4}-[A-Fa-f0-9]{4}-[A-Fa-f0-9]{4}-[A-Fa-f0-9]{12}$");
    // The length test comes first, so texts of any other length never reach the regex engine.
    return text.size() == 36 && std::regex_match(text, kUUIDPattern);
}

// True for an empty text, and false as soon as one character is not an uppercase letter, so "A1"
// fails. The cast is needed because std::isupper is undefined for negative char values.
bool isUpper(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; });
}

bool isNamespacedKey(const std::string& key) {
    const size_t hash = key.find('#');
    if (hash == std::string::npos || hash == 0) {
        return false;
    }
    // Something other than '#' has to follow the first '#': "ns#key" qualifies, while "ns#" and
    // "ns##" do not.
    return key.find_first_not_of('#', hash) != std::string::npos;
}

bool isNodeStructureKey(const std::string& key) {
    return std::find(kNodeStructureKeys.begin(), kNodeStructureKeys.end(), key) != kNodeStructureKeys.end();
}

bool isKnownNodeKey(const std::string& key) {
    return kKnownNodeKeys.contains(key);
}

bool isKnownComponentKey(const std::string& key) {
    return kKnownComponentKeys.contains(key);
}

using ValueType = JSONValue::ValueType;

// Serves nodes and components alike. Known keys that are absent here, such as "version", "etag"
// and "md5", get no type check.
const std::unordered_map<std::string, ValueType> kPropertyValueTypes = {
    {"id", ValueType::String},
    {"name", ValueType::String},
    {"path", ValueType::String},
    {"type", ValueType::String},
    {"rel", ValueType::String},
    {"children", ValueType::Array},
    {"components", ValueType::Array},
    {"manifest-format-version", ValueType::Object},
    {"local", ValueType::Object},
    {"state", ValueType::String},
    {"archivalState", ValueType::String},
    {"_links", ValueType::Object},
    {"tags", ValueType::Array},
    {"typeVersion", ValueType::Integer},
    {"units", ValueType::Object},
    {"pixelsPerMeter", ValueType::Object},
    {"created", ValueType::String},
    {"modified", ValueType::String},
    {"length", ValueType::Integer},
    {"width", ValueType::Decimal},
    {"height", ValueType::Decimal},
    {"x", ValueType::Decimal},
    {"y", ValueType::Decimal},
};

void checkValidNodeKeyAndType(const std::string& key, const Optional<JSONValue>& value) {
    _checkValidGenericKeyAndType(key, value, kRestrictedNodeKeys, kKnownNodeKeys);
}

void checkValidComponentKeyAndType(const std::string& key, const Optional<JSONValue>& value) {
    _checkValidGenericKeyAndType(key, value, kRestrictedComponentKeys, kKnownComponentKeys);
}

// Reports problems without rejecting anything, so the caller learns nothing from the return. The
// steps run from the key to the value: restricted, namespaced, unknown, then value type.
void _checkValidGenericKeyAndType(const std::string& key, const Optional<JSONValue>& value,
                                  const std::unordered_set<std::string>& restrictedKeys,
                                  const std::unordered_set<std::string>& knownKeys) {
    constexpr const char* kDomain = "mox.ManifestFormat";
    if (restrictedKeys.contains(key))
        MOX_LOG(kDomain, MOX_LOG_LEVEL_WARN, "Restricted custom property key " << key);
    // Namespaced keys leave before the lookup, since they are not in the known sets and would be
    // reported as invalid.
    if (isNamespacedKey(key))
        return;
    if (!knownKeys.contains(key)) {
        MOX_LOG(kDomain, MOX_LOG_LEVEL_WARN, "Invalid custom property key " << key);
        return;
    }
    const auto expected = kPropertyValueTypes.find(key);
    // Without a value, or without an expected type, there is nothing to compare.
    if (!value.isValid() || expected == kPropertyValueTypes.end())
        return;
    const ValueType actual = value.value().valueType();
    const std::string explanation = "Expect correct value type for property key " + key;
    // A whole number such as 3 is a legitimate width or coordinate, so Integer is accepted where
    // Decimal is expected. The reverse does not hold: 3.5 for "length" is reported.
    if (expected->second == ValueType::Decimal) {
        if (actual != ValueType::Decimal && actual != ValueType::Integer)
            Detail::logAssertion("(value.value().valueType() == JSONValueType::Decimal) || "
                                 "(value.value().valueType() == JSONValueType::Integer)",
                                 explanation, __FILE__, __LINE__, __func__);
    } else if (actual != expected->second) {
        Detail::logAssertion("iter->second == value.value().valueType()", explanation, __FILE__, __LINE__,
                             __func__);
    }
}

} // namespace OrvexMox
