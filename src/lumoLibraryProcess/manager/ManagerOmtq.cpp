#include "manager/ManagerOmtq.h"

#include "manager/SharedData.h"

namespace _orvexLumoLib {

ManagerOmtq::ManagerOmtq() = default;

ManagerOmtq::~ManagerOmtq() = default;

void ManagerOmtq::checkUsable() const {
    if (sharedData().shut) {
        throw predefinedError(kErrorManagerShut);
    }
    if (!initialized) {
        throw predefinedError(kErrorManagerNotInitialized);
    }
}

} // namespace _orvexLumoLib
