#pragma once

// Where the library process's HTTP service is, the token it wants, and its interface versions, as
// the resolver reports them to the manager.

#include <cstdint>
#include <string>

namespace _orvexLumoLib {

struct ProcessInfo {
    std::string serviceHostname;
    std::string serviceToken;
    int64_t apiVersion = 0;
    int64_t apiMinVersion = 0;
    int64_t apiMaxVersion = 0;

    bool operator==(const ProcessInfo&) const = default;
};

} // namespace _orvexLumoLib
