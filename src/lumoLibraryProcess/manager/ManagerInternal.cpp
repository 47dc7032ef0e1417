#include "manager/ManagerInternal.h"

#include "manager/ManagerOmtq.h"
#include "manager/SharedData.h"
#include "queues/MainQueuePosting.h"

namespace orvexLumoLib {

Manager::~Manager() = default;

std::shared_ptr<Manager> Manager::sharedInstance() {
    return _orvexLumoLib::ManagerInternal::sharedInstance();
}

} // namespace orvexLumoLib

namespace _orvexLumoLib {

ManagerInternal::ManagerInternal()
    : sharedData(std::make_shared<SharedData>()) {}

ManagerInternal::~ManagerInternal() = default;

std::shared_ptr<ManagerInternal> ManagerInternal::sharedInstance() {
    static const std::shared_ptr<ManagerInternal> instance = create();
    return instance;
}

std::shared_ptr<const orvexLumoLib::Manager> ManagerInternal::sharedSelf() const {
    return sharedInternal();
}

std::shared_ptr<orvexLumoLib::Manager> ManagerInternal::sharedSelf() {
    return sharedInternal();
}

// --- NotificationsClient: each posts its main-queue counterpart and returns ------------------------------

void ManagerInternal::notifyLibraryModified(const std::string& libraryId, int64_t modified) {
    enqueueOmtqMemberFunctionWithParams(
        sharedData, sharedInternal(), &NotificationsClientOmtq::notifyLibraryModified_, libraryId, modified);
}

void ManagerInternal::notifyLibraryAdded(const std::string& libraryId) {
    enqueueOmtqMemberFunctionWithParams(sharedData, sharedInternal(),
                                        &NotificationsClientOmtq::notifyLibraryAdded_, libraryId);
}

void ManagerInternal::notifyLibraryRemoved(const std::string& libraryId) {
    enqueueOmtqMemberFunctionWithParams(sharedData, sharedInternal(),
                                        &NotificationsClientOmtq::notifyLibraryRemoved_, libraryId);
}

NotificationsClientOmtq* ManagerInternal::omtq() {
    return omtq(0);
}

} // namespace _orvexLumoLib
