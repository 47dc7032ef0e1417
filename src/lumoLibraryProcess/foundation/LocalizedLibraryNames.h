#pragma once

// The names of the libraries the SDK creates on the user's behalf, in the user's language.

#include <cstdint>
#include <string>

namespace _orvexLumoLib {

// The name of the user's default library in the locale of that index ("Your Library" for 3, en_US).
std::string defaultLibraryName(uint32_t localeIndex);

} // namespace _orvexLumoLib
