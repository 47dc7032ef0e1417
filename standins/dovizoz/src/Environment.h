#pragma once

// What the library reads of its process's environment.

#include <filesystem>
#include <optional>
#include <string>

namespace dovizoz::detail {

// UTF-8 value of an environment variable; empty when unset or empty.
std::optional<std::string> environmentVariable(const char* name);
std::filesystem::path executablePath();

} // namespace dovizoz::detail
