#pragma once

// The library process reports the address of its HTTP service, and every request then carries the
// service token there in the clear: only an address on this machine may be taken.

#include <string>

namespace _orvexLumoLib {

/// "http://" followed by "localhost", an IPv4 address 127.x.x.x or "[::1]", an optional port and an
/// optional path; no user information, no blanks or control characters.
bool isLoopbackHTTPAddress(const std::string& address);

} // namespace _orvexLumoLib
