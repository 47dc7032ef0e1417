#pragma once

// What this process and the library process say to each other over the messaging: the end point,
// the message types (a common prefix and a suffix, compared whole) and the query the resolver sends.

#include <cstdint>
#include <string>

namespace _orvexLumoLib {

/// The library process's end point. Only messages stamped with this sender are taken as its own.
inline constexpr char kLibraryProcessEndpoint[] = "LIBS";

inline constexpr char kMessageTypePrefix[] = "corvid.SuiteMessage.lumolibraries.";

/// The resolver's types.
extern const std::string kQueryRequestMessageType;
extern const std::string kQueryResponseMessageType;
extern const std::string kServiceInitializedMessageType;
extern const std::string kServiceShutdownNotificationMessageType;

/// The accessor interface's types.
inline constexpr char kLibraryDeletedMessageType[] =
    "corvid.SuiteMessage.lumolibraries.service.LibraryDeleted";
inline constexpr char kLibraryChangedLocalMessageType[] =
    "corvid.SuiteMessage.lumolibraries.service.LibraryChangedLocal";
inline constexpr char kLibraryChangedRemoteMessageType[] =
    "corvid.SuiteMessage.lumolibraries.service.LibraryChangedRemote";
inline constexpr char kLibrariesLoadedMessageType[] =
    "corvid.SuiteMessage.lumolibraries.service.LibrariesLoaded";
inline constexpr char kLibrariesUnloadedMessageType[] =
    "corvid.SuiteMessage.lumolibraries.service.LibrariesUnloaded";
inline constexpr char kEditElementRequestMessageType[] =
    "corvid.SuiteMessage.lumolibraries.accessor.EditElementRequest";
inline constexpr char kAppReadyMessageType[] = "corvid.SuiteMessage.lumolibraries.accessor.AppReady";
inline constexpr char kEditAcceptedMessageType[] =
    "corvid.SuiteMessage.lumolibraries.accessor.EditAcceptedMessage";

/// The interface version this SDK speaks: the query's "apiVersion" and the "x-client-version" header.
inline constexpr int64_t kClientInterfaceVersion = 3;

/// `{"apiVersion": 3}`, made once and kept for the life of the process.
const std::string& queryRequestPayload();

} // namespace _orvexLumoLib
