#pragma once

// The end-point registry file of the messaging home.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::corvid::detail {

struct RegisteredEndpoint {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

enum class RegistryLookup { Found, Unknown, Unreadable };

// A missing registry file knows no end point; one that is not in the registry format is unreadable.
RegistryLookup findEndpoint(const std::filesystem::path& home, std::string_view name,
                            RegisteredEndpoint* found);

} // namespace orvex::corvid::detail
