#include "Registry.h"

#include "Home.h"

#include <corvid/CorvidControl.h>
#include <rapidjson/document.h>

namespace orvex::corvid::detail {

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
    rapidjson::Document registry;
    registry.Parse(text->data(), text->size());
    if (registry.HasParseError() || !registry.IsObject()) {
        return RegistryLookup::Unreadable;
    }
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
    if (found) {
        *found = std::move(endpoint);
    }
    return RegistryLookup::Found;
}

} // namespace orvex::corvid::detail
