/*
 * Supplies the fallback behaviour of a client that overrides neither fetch: the completion is
 * called with a not-implemented error before the fetch returns, and the result is false.
 */
#include "notifications/NotificationsClient.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

bool answerNotImplemented(const NotificationsClientOmtq::ReplyCompletion& completion) {
    // Calling an empty std::function would throw std::bad_function_call.
    if (completion) {
        completion(RapidJsonOrError(RapidJsonOrErrorImpl::fromError(predefinedError(kErrorNotImplemented))));
    }
    return false;
}

} // namespace

NotificationsClient::~NotificationsClient() = default;

bool NotificationsClientOmtq::fetchLibrariesChanges_(const std::string&, ReplyCompletion completion) {
    return answerNotImplemented(completion);
}

bool NotificationsClientOmtq::fetchSyncChanges_(const std::string&, ReplyCompletion completion) {
    return answerNotImplemented(completion);
}

NotificationsClientOmtq::~NotificationsClientOmtq() = default;

} // namespace _orvexLumoLib
