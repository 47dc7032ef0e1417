#pragma once

// What the manager asks of its back end, one structure per operation. The manager's entry operations
// make an event, dispatch it once on the back-end state machine and drop it; a completion that no
// state consumed is answered with error 30 by the dispatch itself, so that nobody waits for ever.

#include "manager/ManagerOmtq.h"
#include "notifications/NotificationsClient.h"

#include <OrvexMox/Error.h>
#include <cstdint>
#include <memory>
#include <orvexLumoLib/ValueOrError.h>
#include <string>

namespace OrvexMox {
class HTTPSession;
}

namespace _orvexLumoLib {

class ElementInternal;
class LibraryInternal;
class RepresentationInternal;

// The session to the library service that one process-info answer yields, with the service's
// interface versions.
struct BackEndSessionInfo {
    std::shared_ptr<OrvexMox::HTTPSession> session;
    int64_t apiMinVersion = 0;
    int64_t apiVersion = 0;
    int64_t apiMaxVersion = 0;
};

namespace processBackend::events {

struct Initialize {
    ManagerOmtq::BoolCompletion completion;
};

struct Shutdown {};

struct ResolverInitialized {
    // Empty on success.
    std::shared_ptr<OrvexMox::Error> error;
};

struct ProcessInfoResolved {
    orvexLumoLib::ValueOrError<BackEndSessionInfo> result;
};

struct AddLibrary {
    std::string name;
    std::string toolkitId;
    ManagerOmtq::LibraryInfoCompletion completion;
};

struct FetchLibraries {
    ManagerOmtq::LibraryInfosCompletion completion;
};

struct FetchLibrary {
    std::string libraryId;
    ManagerOmtq::LibraryInfoCompletion completion;
};

struct FollowLibrary {
    std::string libraryId;
    std::string externalUrl;
    ManagerOmtq::BoolCompletion completion;
};

struct RemoveLibrary {
    std::shared_ptr<LibraryInternal> library;
    ManagerOmtq::BoolCompletion completion;
};

// Has no completion: the answer is only logged.
struct ReportElementUsage {
    std::shared_ptr<const LibraryInternal> library;
    std::shared_ptr<const ElementInternal> element;
    // May be empty: the element's primary representation is reported then.
    std::shared_ptr<const RepresentationInternal> representation;
    std::string optName;
};

// The two long polls of the notifications manager; `body` is JSON text sent as it is.
struct FetchLibrariesChanges {
    std::string body;
    NotificationsClientOmtq::ReplyCompletion completion;
};

struct FetchSyncChanges {
    std::string body;
    NotificationsClientOmtq::ReplyCompletion completion;
};

// The accessor interface asks for a connection; it sends nothing itself.
struct AccessorAPIFnCall {};

} // namespace processBackend::events

} // namespace _orvexLumoLib
