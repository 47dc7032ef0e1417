/*
 * Looks up one end point by name in the JSON registry file of the messaging home and turns its
 * entry into a program path and an argument list. The text goes through a flat bracket count
 * before the parser sees it, then the one entry asked for is checked field by field. Other entries
 * are not checked, so one of the wrong shape does not spoil the lookup. Nothing is cached: each
 * call reads the file again.
 */
#include "Registry.h"

#include "Home.h"

#include <algorithm>
#include <corvid/CorvidControl.h>
#include <rapidjson/document.h>
#include <string_view>

namespace orvex::corvid::detail {

namespace {

constexpr size_t kMaxRegistryNesting = 64;

// The deepest nesting of arrays and objects in JSON text, brackets inside strings not counted.
size_t nestingDepth(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : text) {
        if (inString) {
            inString = escaped || c != '"';
            // A backslash escapes just the next character: in "a\"[" the inner quote leaves the
            // string open and the bracket uncounted, while after a doubled backslash the next
            // quote closes it.
            escaped = !escaped && c == '\\';
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth test above keeps a stray closing bracket from wrapping the unsigned count.
            --depth;
        }
    }
    return deepest;
}

} // namespace

RegistryLookup findEndpoint(const std::filesystem::path& home, std::string_view name,
                            RegisteredEndpoint* found) {
    const std::filesystem::path file = home / api5::kCorvidRegistryFileName;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return RegistryLookup::Unknown;
    }
    const std::optional<std::string> text = readWholeFile(file);
    if (!text) {
        return RegistryLookup::Unreadable;
    }
    // Any process of the user can write the file: it is read without recursion, and refused when it
    // nests deeper than a registry ever does.
    if (nestingDepth(*text) > kMaxRegistryNesting) {
        return RegistryLookup::Unreadable;
    }
    rapidjson::Document registry;
    registry.Parse<rapidjson::kParseIterativeFlag>(text->data(), text->size());
    if (registry.HasParseError() || !registry.IsObject()) {
        return RegistryLookup::Unreadable;
    }
    // The key refers to the caller's characters with an explicit length, so the name needs no
    // terminating NUL.
    const auto entry =
        registry.FindMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size())));
    if (entry == registry.MemberEnd()) {
        return RegistryLookup::Unknown;
    }
    const rapidjson::Value& value = entry->value;
    if (!value.IsObject() || !value.HasMember("program") || !value["program"].IsString() ||
        value["program"].GetStringLength() == 0) {
        return RegistryLookup::Unreadable;
    }
    RegisteredEndpoint endpoint;
    endpoint.program = pathFromUtf8({value["program"].GetString(), value["program"].GetStringLength()});
    if (endpoint.program.is_relative()) {
        endpoint.program = home / endpoint.program;
    }
    if (const auto arguments = value.FindMember("arguments"); arguments != value.MemberEnd()) {
        if (!arguments->value.IsArray()) {
            return RegistryLookup::Unreadable;
        }
        for (const rapidjson::Value& argument : arguments->value.GetArray()) {
            if (!argument.IsString()) {
                return RegistryLookup::Unreadable;
            }
            endpoint.arguments.emplace_back(argument.GetString(), argument.GetStringLength());
        }
    }
    // Written as the last step, so a refused entry leaves *found untouched. A null pointer just
    // asks whether a usable entry exists.
    if (found) {
        *found = std::move(endpoint);
    }
    return RegistryLookup::Found;
}

} // namespace orvex::corvid::detail
