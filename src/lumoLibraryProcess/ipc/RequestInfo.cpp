/*
 * Turns the payload of the library process's answer into a process info or an error.
 * readQueryResponse parses the text, RequestInfo takes over the members it knows, and
 * judgeRequestInfo decides; the resolver's onMessage posts the outcome to the main queue.
 */
#include "ipc/RequestInfo.h"

#include "ipc/ServiceAddress.h"
#include "settings/JSONParser.h"

#include <OrvexMox/TextConversion.h>

namespace _orvexLumoLib {

RequestInfo::RequestInfo(const OrvexMox::JSONObject& object) {
    JSONParser parser(object);
    serialize(parser);
}

void RequestInfo::serialize(ISerializer& serializer) {
    serializer.visit("updateRequired", updateRequired, false);
    serializer.visit("serviceToken", serviceToken, false);
    serializer.visit("serviceHostname", serviceHostname, false);
    serializer.visit("apiVersion", apiVersion, false);
    serializer.visit("apiMinVersion", apiMinVersion, false);
    serializer.visit("apiMaxVersion", apiMaxVersion, false);
}

orvexLumoLib::ValueOrError<ProcessInfo> judgeRequestInfo(const RequestInfo& info) {
    if (info.updateRequired == "client") {
        return predefinedError(kErrorClientUpdateRequired);
    }
    if (info.updateRequired == "server") {
        return predefinedError(kErrorLibraryProcessUpdateRequired);
    }
    // The two update words are judged before this, so an answer with updateRequired "server" and
    // no host name reports the needed update, not an unresolved address. Any other non-empty word
    // ends here even if the address is good.
    if (!info.updateRequired.empty() || info.serviceHostname.empty() || info.serviceToken.empty() ||
        !isLoopbackHTTPAddress(info.serviceHostname) || !OrvexMox::isWellFormedUtf8(info.serviceHostname) ||
        !OrvexMox::isWellFormedUtf8(info.serviceToken)) {
        return predefinedError(kErrorProcessInfoUnresolved);
    }
    return ProcessInfo{info.serviceHostname, info.serviceToken, info.apiVersion, info.apiMinVersion,
                       info.apiMaxVersion};
}

std::optional<orvexLumoLib::ValueOrError<ProcessInfo>> readQueryResponse(const std::string& payload) {
    std::shared_ptr<OrvexMox::Error> error;
    const OrvexMox::Optional<OrvexMox::JSONValue> parsed =
        OrvexMox::JSONValue::fromJSONString(payload, &error);
    if (!parsed.isValid()) {
        return std::nullopt;
    }
    const OrvexMox::Optional<OrvexMox::JSONObject> object = parsed.value().optionalJSONObjectValue();
    // A payload like [1] is JSON without being an object: the default RequestInfo has an empty
    // host name, which judgeRequestInfo refuses.
    return judgeRequestInfo(object.isValid() ? RequestInfo(object.value()) : RequestInfo());
}

} // namespace _orvexLumoLib
