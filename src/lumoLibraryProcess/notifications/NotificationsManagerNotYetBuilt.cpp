// The notifications manager's polls are still to be built: it starts and stops without sending anything.

#include "notifications/NotificationsManager.h"

#include <utility>

namespace _orvexLumoLib {

NotificationsManagerOmtq::NotificationsManagerOmtq(std::weak_ptr<NotificationsClient> notificationsClient)
    : client(std::move(notificationsClient)) {}

NotificationsManagerOmtq::~NotificationsManagerOmtq() = default;

void NotificationsManagerOmtq::start_(const LibraryMap&, bool) {}

void NotificationsManagerOmtq::stop_() {
    running = false;
    client.reset();
}

NotificationsManager::NotificationsManager(std::shared_ptr<SharedData> data,
                                           std::weak_ptr<NotificationsClient> notificationsClient)
    : NotificationsManagerOmtq(std::move(notificationsClient))
    , sharedData(std::move(data)) {}

NotificationsManager::~NotificationsManager() = default;

} // namespace _orvexLumoLib
