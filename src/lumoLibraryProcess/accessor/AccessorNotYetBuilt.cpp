// The accessor interface is still to be built: it cannot be initialised (error 1), so it stays dormant
// and takes no message.

#include "accessor/AccessorAPIImpl.h"
#include "manager/NotYetBuilt.h"

#include <utility>

namespace _orvexLumoLib {

AccessorAPIImpl::AccessorAPIImpl(std::function<void()> request)
    : backEndRequest(std::move(request)) {}

AccessorAPIImpl::~AccessorAPIImpl() = default;

std::shared_ptr<OrvexMox::Error> AccessorAPIImpl::initialize(std::string,
                                                             orvexLumoLib::Manager::ApplicationExtensions,
                                                             orvexLumoLib::Manager::ElementsChangedCallback,
                                                             orvexLumoLib::Manager::EditElementCallback,
                                                             std::shared_ptr<SharedData>) {
    return notImplementedError();
}

void AccessorAPIImpl::shutdown() {}

void AccessorAPIImpl::handleMessage(const std::string&, const std::string&, const std::string&) {}

void AccessorAPIImpl::requestBackEnd() {}

void stopAccessorAPI(const std::unique_ptr<AccessorAPIImpl>& accessor) {
    if (accessor) {
        accessor->shutdown();
    }
}

} // namespace _orvexLumoLib
