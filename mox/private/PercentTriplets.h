#pragma once

#include <string>

namespace OrvexMox::PathUtilities::detail {

// Appends text, keeping "%XX" triplets as written and the reserved and unreserved characters as they are;
// every other byte is percent-encoded.
void appendKeepingTriplets(std::string& out, const std::string& text);

} // namespace OrvexMox::PathUtilities::detail
