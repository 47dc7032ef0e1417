#pragma once

// The library process's answer to a query, and how the SDK judges it.

#include "ipc/ProcessInfo.h"
#include "settings/Serialization.h"

#include <OrvexMox/JSONValue.h>
#include <cstdint>
#include <optional>
#include <orvexLumoLib/ValueOrError.h>
#include <string>

namespace _orvexLumoLib {

/// The members of a QueryResponse payload; each is optional, and a missing or mistyped one keeps the
/// default. The versions take decimals rounded half away from zero.
class RequestInfo : public ISerializable {
public:
    RequestInfo() = default;
    explicit RequestInfo(const OrvexMox::JSONObject& object);

    void serialize(ISerializer& serializer) override;

    /// "client" when this SDK must be updated, "server" when the library process must be.
    std::string updateRequired;
    std::string serviceToken;
    std::string serviceHostname;
    int64_t apiVersion = 3;
    int64_t apiMinVersion = 3;
    int64_t apiMaxVersion = 3;
};

/// In this order: an update word "client" gives error 45, "server" 46, any other word 43; without
/// one, a missing host name or token gives 43, and so does a host name that is not an http address on
/// this machine (the token would travel there), and a host name or token that is not UTF-8 (no request
/// could carry it); otherwise the process info.
orvexLumoLib::ValueOrError<ProcessInfo> judgeRequestInfo(const RequestInfo& info);

/// A QueryResponse payload read and judged; nothing when it is not JSON at all. Valid JSON that is
/// not an object reads as the defaults, and so gives error 43.
std::optional<orvexLumoLib::ValueOrError<ProcessInfo>> readQueryResponse(const std::string& payload);

} // namespace _orvexLumoLib
