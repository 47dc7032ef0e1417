// Edit requests: another application asks this one to act on a library element. A request is taken
// only when it names this application (its id and its executable), an action it knows and an element
// of the tables; it is acknowledged, and only then handed to the application.

#include "accessor/AccessorAPIImpl.h"
#include "accessor/ElementReference.h"
#include "accessor/ProcessFiles.h"
#include "ipc/LibraryProcessMessages.h"
#include "manager/SharedData.h"
#include "records/BackEndJsonCodec.h"

#include <mutex>
#include <optional>
#include <orvexLumoLib/ConfigurationSettings.h>
#include <rapidjson/document.h>

namespace _orvexLumoLib {

namespace {

std::optional<std::string> stringMember(const rapidjson::Value& object, const char* key) {
    const auto member = object.FindMember(key);
    if (member == object.MemberEnd() || !member->value.IsString()) {
        return std::nullopt;
    }
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

std::optional<orvexLumoLib::eElementAction> actionOf(const std::optional<std::string>& text) {
    if (!text || *text == "edit") {
        return orvexLumoLib::kElementActionEdit;
    }
    if (*text == "openStock") {
        return orvexLumoLib::kElementActionOpenStock;
    }
    if (*text == "sendTo") {
        return orvexLumoLib::kElementActionSendTo;
    }
    return std::nullopt;
}

} // namespace

void AccessorAPIImpl::handleEditElementMessage(const std::string& payload) const {
    if (_state != kInitialized) {
        return;
    }
    const auto parsed = parseJsonDocument(payload);
    const rapidjson::Document& document = *parsed;
    if (document.HasParseError() || !document.IsObject()) {
        return;
    }
    // Every member the request needs is a text, or the request is not read at all.
    const auto appCode = stringMember(document, "appCode");
    const auto path = stringMember(document, "path");
    const auto requestId = stringMember(document, "requestID");
    const auto reference = stringMember(document, "elementRef");
    const bool hasAction = document.HasMember("action");
    const auto actionText = stringMember(document, "action");
    if (!appCode || !path || !requestId || !reference || (hasAction && !actionText)) {
        return;
    }

    // What initialize set, read as one state.
    std::shared_ptr<SharedData> sharedData;
    orvexLumoLib::Manager::EditElementCallback onEditElement;
    bool known = false;
    {
        std::shared_lock tables(_tablesLock);
        sharedData = _sharedData;
        onEditElement = _onEditElement;
        const auto key = elementKeyFromReference(*reference);
        known = key.isValid() && _elements.contains(key.value());
    }
    const auto settings = sharedData ? sharedData->settings : nullptr;
    if (!settings || *appCode != settings->appId()) {
        return;
    }
    if (*path != _executablePath && !isSameFile(_executablePath, *path)) {
        return;
    }
    const auto action = actionOf(actionText);
    // Only an element this application can open is handed to it.
    if (!action || !known) {
        return;
    }
    if (!sendThrough(sharedData, kEditAcceptedMessageType, *requestId)) {
        return;
    }
    sharedData->callbackQueue.enqueue([callback = std::move(onEditElement), action = *action,
                                       elementRef = *reference] { callback(action, elementRef); });
}

} // namespace _orvexLumoLib
