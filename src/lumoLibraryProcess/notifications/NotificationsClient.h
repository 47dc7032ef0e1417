#pragma once

// What the notifications manager reports to: the manager, which brings its libraries and its sync
// state up to date with what the library service says changed.

#include "json/RapidJsonOrError.h"
#include <OrvexMox/Error.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace _orvexLumoLib {

class NotificationsClientOmtq;

// Any thread: each only posts its main-queue counterpart.
class NotificationsClient {
public:
    virtual void notifyLibraryModified(const std::string& libraryId, int64_t modified) = 0;
    virtual void notifyLibraryAdded(const std::string& libraryId) = 0;
    virtual void notifyLibraryRemoved(const std::string& libraryId) = 0;
    // The main-queue half, which the notifications manager calls directly from the main queue.
    virtual NotificationsClientOmtq* omtq() = 0;
    virtual ~NotificationsClient();
};

// Main queue only.
class NotificationsClientOmtq {
public:
    using LibraryErrors = std::vector<std::pair<std::string, std::vector<std::shared_ptr<OrvexMox::Error>>>>;
    // Receives the service's reply, or the error that prevented it.
    using ReplyCompletion = std::function<void(RapidJsonOrError)>;

    // The `modified` value is not relied on: the library is fetched again in any case.
    virtual void notifyLibraryModified_(const std::string& libraryId, int64_t modified) = 0;
    virtual void notifyLibraryAdded_(const std::string& libraryId) = 0;
    virtual void notifyLibraryRemoved_(const std::string& libraryId) = 0;
    virtual void notifySyncInitiated_() = 0;
    // `error` is empty for a sync that succeeded; `libraryErrors` lists the failures per library.
    virtual void notifySyncCompleted_(std::shared_ptr<OrvexMox::Error> error,
                                      LibraryErrors libraryErrors) = 0;
    // Send the two long polls with their request bodies; false when nothing was sent, and the completion
    // then is not kept. A client without a back end answers error 1 and false.
    virtual bool fetchLibrariesChanges_(const std::string& body, ReplyCompletion completion);
    virtual bool fetchSyncChanges_(const std::string& body, ReplyCompletion completion);
    virtual ~NotificationsClientOmtq();
};

} // namespace _orvexLumoLib
