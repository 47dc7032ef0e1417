/*
 * Builds the resolver's message types from the common prefix, and its query text from the
 * interface version.
 */
#include "ipc/LibraryProcessMessages.h"

namespace _orvexLumoLib {

const std::string kQueryRequestMessageType = std::string(kMessageTypePrefix) + "api.QueryRequest";
const std::string kQueryResponseMessageType = std::string(kMessageTypePrefix) + "api.QueryResponse";
const std::string kServiceInitializedMessageType = std::string(kMessageTypePrefix) + "service.Initialized";
const std::string kServiceShutdownNotificationMessageType =
    std::string(kMessageTypePrefix) + "service.ShutdownNotification";

// The text is made on the first call, which is thread-safe, so the returned reference stays valid
// for later callers.
const std::string& queryRequestPayload() {
    static const std::string payload = "{\"apiVersion\": " + std::to_string(kClientInterfaceVersion) + "}";
    return payload;
}

} // namespace _orvexLumoLib
