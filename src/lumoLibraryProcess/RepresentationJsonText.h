#pragma once

#include <cstddef>
#include <string>

namespace _orvexLumoLib {

// The bytes as the inside of a JSON string: quote, backslash and control bytes escaped (\b \t \n \f \r,
// others as \u00xx in lower-case hex); every other byte, UTF-8 sequences included, unchanged.
std::string escapeJsonString(const char* text, size_t length);

} // namespace _orvexLumoLib
