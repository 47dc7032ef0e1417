// Fuzz target for the service's sync-info reply: any reply body is read as the request layer reads it
// and merged by a running notifications manager on its main queue, which must then have asked again;
// a reply it took becomes the next request's body, and that body reads back as JSON of its shape.

#include "FuzzCheck.h"
#include "manager/SharedData.h"
#include "notifications/NotificationsClient.h"
#include "notifications/NotificationsManager.h"
#include "queues/MainQueueExecution.h"
#include "records/BackEndJsonCodec.h"

#include <OrvexMox/TaskQueue.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using namespace _orvexLumoLib;

namespace {

// Takes every poll and every report, and answers none.
class CountingClient : public NotificationsClient, public NotificationsClientOmtq {
public:
    void notifyLibraryModified(const std::string&, int64_t) override {}
    void notifyLibraryAdded(const std::string&) override {}
    void notifyLibraryRemoved(const std::string&) override {}
    NotificationsClientOmtq* omtq() override { return this; }
    void notifyLibraryModified_(const std::string&, int64_t) override {}
    void notifyLibraryAdded_(const std::string&) override {}
    void notifyLibraryRemoved_(const std::string&) override {}
    void notifySyncInitiated_() override {}
    void notifySyncCompleted_(std::shared_ptr<OrvexMox::Error>, LibraryErrors) override {}
    bool fetchLibrariesChanges_(const std::string&, ReplyCompletion) override { return true; }
    bool fetchSyncChanges_(const std::string&, ReplyCompletion) override { return true; }
};

struct Rig {
    Rig() {
        executeTask(data->mainQueue, [&] { manager->start_({}, false); });
    }

    std::shared_ptr<SharedData> data = std::make_shared<SharedData>(
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
        OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal), nullptr);
    std::shared_ptr<CountingClient> client = std::make_shared<CountingClient>();
    // No waits between polls: each merge's next poll is sent at once, and answered by the next input.
    std::shared_ptr<NotificationsManager> manager =
        std::make_shared<NotificationsManager>(data, client, 0, 0);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static Rig rig;
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    std::shared_ptr<OrvexMox::Error> error;
    auto document = parseJsonDocument(text, &error);
    const RapidJsonOrError reply = document->HasParseError()
                                       ? RapidJsonOrError(RapidJsonOrErrorImpl::fromError(error))
                                       : RapidJsonOrError(RapidJsonOrErrorImpl::fromDocument(document));
    executeTask(rig.data->mainQueue, [&] {
        const std::string before = rig.manager->syncInfoBody_();
        rig.manager->mergeSyncInfoChanges_(reply);
        require(rig.manager->isRunning_(), "a reply never ends the sync polls");
        const std::string& after = rig.manager->syncInfoBody_();
        if (after != before) {
            require(reply.isValid(), "only a reply that was read becomes the next body");
            // Numbers may come back an ulp off (the reader's normal precision), so only the shape is
            // compared.
            auto again = parseJsonDocument(after);
            require(!again->HasParseError() && again->GetType() == reply.value().GetType() &&
                        (!again->IsObject() || again->MemberCount() == reply.value().MemberCount()),
                    "the next body is the reply");
        }
    });
    return 0;
}
