// Custom data of a representation, stored under "<keyNamespace>#<keyName>". It reaches the service only
// in the representation's JSON text, when its element is created, and comes back in records.

#include "foundation/ArgumentValidation.h"
#include "foundation/CustomDataKeys.h"
#include "foundation/StringUtilities.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "representation/RepresentationInternal.h"

namespace _orvexLumoLib {

OrvexMox::Optional<OrvexMox::JSONValue> RepresentationInternal::customData(const char* keyNamespace,
                                                                           const char* keyName) const {
    return executeOmtqMemberFunctionWithParams<0>(currentSharedData(), this, &RepresentationOmtq::_customData,
                                                  trimmedString(keyNamespace), trimmedString(keyName));
}

void RepresentationInternal::setCustomData(const char* keyNamespace, const char* keyName,
                                           const OrvexMox::JSONValue& value) {
    validateStringArgument(keyNamespace, "keyNamespace");
    validateStringArgument(keyName, "keyName");
    checkCustomDataValue(value);
    // Stored under the trimmed parts, the key that customData looks a value up by.
    executeOmtqVoidMemberFunctionWithParams<1>(currentSharedData(), this, &RepresentationOmtq::_setCustomData,
                                               trimmedString(keyNamespace), trimmedString(keyName), value);
}

OrvexMox::Optional<OrvexMox::JSONValue> RepresentationOmtq::_customData(const std::string& keyNamespace,
                                                                        const std::string& keyName) const {
    const auto entry = customDataMap.find(customDataKey(keyNamespace, keyName));
    if (entry == customDataMap.end()) {
        return {};
    }
    return OrvexMox::Optional<OrvexMox::JSONValue>(entry->second);
}

void RepresentationOmtq::_setCustomData(const std::string& keyNamespace, const std::string& keyName,
                                        const OrvexMox::JSONValue& value) {
    if (isAttached_()) {
        throw createError(kErrorRepresentationImmutable, {});
    }
    if (isMarkedDeleted_()) {
        throw createError(kErrorComponentDeleted, {});
    }
    customDataMap.insert_or_assign(customDataKey(keyNamespace, keyName), value);
}

} // namespace _orvexLumoLib
