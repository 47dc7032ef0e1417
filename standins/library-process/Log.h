#pragma once

#include <filesystem>
#include <string_view>

namespace lumo::libproc {

// One line per event, with a UTC time stamp, to standard error or a file. Nothing secret is ever
// passed here: callers log requests by method and path only.
void openLog(const std::filesystem::path& file);
void logLine(std::string_view text);

} // namespace lumo::libproc
