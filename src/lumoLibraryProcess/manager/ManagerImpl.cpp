#include "manager/ManagerImpl.h"

#include "manager/SharedData.h"

namespace _orvexLumoLib {

ManagerImpl::ManagerImpl() = default;

ManagerImpl::~ManagerImpl() = default;

// The library service syncs on its own; the manager only hears of it through the notifications.
std::shared_ptr<OrvexMox::Error> ManagerImpl::syncWithBackEnd() {
    return nullptr;
}

void ManagerImpl::onOptionChanged() {}

} // namespace _orvexLumoLib
