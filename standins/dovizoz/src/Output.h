#pragma once

#include <string_view>

namespace dovizoz::detail {

// Writes text to the file named by DOVIZOZ_LOG_FILE, or else to standard error; whole texts never
// interleave.
void writeOutput(std::string_view text);

} // namespace dovizoz::detail
