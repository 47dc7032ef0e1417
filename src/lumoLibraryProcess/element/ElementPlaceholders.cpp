// Operations of elements whose behaviour is not built yet. Each answers "API is not yet implemented"
// (code 1) the way the operation reports its failures.

#include "element/ElementImpl.h"
#include "element/ElementInternal.h"
#include "manager/SharedData.h"

namespace _orvexLumoLib {

namespace {

// Answers element operations with code 1, by the route each signature offers. Operations that
// return a future go through this helper, which passes the error to notifyError together with the
// caller's callback; T follows from the callback's type. Those that take a completion use
// answerNotImplemented, and reportUsage, which has neither, throws. The two JSON text builders
// return an empty string instead of an error. Arguments other than the callback or completion are
// not read, and no element state changes.
template <class T>
orvexLumoLib::ResultFuture<T> notImplemented(const ElementInternal& element,
                                             orvexLumoLib::ResultCallback<T> callback) {
    auto promise = std::make_shared<ResultPromise<T>>();
    auto future = promise->get_future();
    element.notifyError<T>(promise, std::move(callback), predefinedError(kErrorNotImplemented));
    return future;
}

template <class T>
void answerNotImplemented(const Completion<T>& completion) {
    // An empty completion is skipped. A set one runs inside the call, on the caller's thread and
    // before the operation returns, so the caller must not hold a lock that the completion takes.
    if (completion) {
        completion(orvexLumoLib::ValueOrError<T>(predefinedError(kErrorNotImplemented)));
    }
}

} // namespace

// The name is not looked at, so a null or empty one gets the same code 1 as a valid one.
orvexLumoLib::ResultFuture<bool> ElementInternal::setName(const char* name,
                                                          orvexLumoLib::ResultCallback<bool> callback) {
    return notImplemented(*this, std::move(callback));
}

orvexLumoLib::ResultFuture<bool> ElementInternal::tags(const std::set<std::string>& tags,
                                                       orvexLumoLib::ResultCallback<bool> callback) {
    return notImplemented(*this, std::move(callback));
}

// None of the representations given is attached or has its relationship changed, so the caller's
// objects stay as they were.
orvexLumoLib::ResultFuture<bool>
ElementInternal::representations(const std::shared_ptr<orvexLumoLib::Representation>& primary,
                                 const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
                                 const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates,
                                 orvexLumoLib::ResultCallback<bool> callback) {
    return notImplemented(*this, std::move(callback));
}

orvexLumoLib::ResultFuture<std::string>
ElementInternal::renditionPath(uint64_t size, bool useCache,
                               orvexLumoLib::ResultCallback<std::string> callback) {
    return notImplemented(*this, std::move(callback));
}

void ElementInternal::reportUsage(const std::shared_ptr<orvexLumoLib::Representation>& representation,
                                  const std::string& usage) {
    // With no future and no completion, an exception is the one way to report the error, so
    // callers have to be ready to catch it.
    throw predefinedError(kErrorNotImplemented);
}

orvexLumoLib::ResultFuture<bool> ElementInternal::setCustomData(const char* keyNamespace, const char* keyName,
                                                                const OrvexMox::JSONValue& value,
                                                                orvexLumoLib::ResultCallback<bool> callback) {
    return notImplemented(*this, std::move(callback));
}

bool ElementInternal::_updateFrom(const std::shared_ptr<ElementInternal>& other, bool notify) {
    throw predefinedError(kErrorNotImplemented);
}

bool ElementInternal::_differsFrom(const std::shared_ptr<ElementInternal>& other) const {
    throw predefinedError(kErrorNotImplemented);
}

// The completion receives the error in place of a name and modified date, and nodeName keeps its
// value.
void ElementImpl::updateNameAtBackEnd(const std::string& name, Completion<NameAndModified> completion) {
    answerNotImplemented(completion);
}

void ElementImpl::omtqUpdateCustomDataAtBackEnd(const std::string& key, const OrvexMox::JSONValue& value,
                                                bool preserveModified, Completion<bool> completion) {
    answerNotImplemented(completion);
}

// An empty string is not valid JSON, so a caller has to test for it before parsing.
std::string ElementImpl::toJson() const {
    return {};
}

// The completion gets the error and no element, so a caller must check for the error before it
// uses the value.
void ElementImpl::updateRepresentationsAtBackEnd(std::shared_ptr<RepresentationInternalList> representations,
                                                 Completion<std::shared_ptr<ElementInternal>> completion) {
    answerNotImplemented(completion);
}

std::string ElementImpl::jsonText(const RepresentationInternalList& representations) const {
    return {};
}

// The callback has already run when this returns, so whatever it uses must be ready before the
// call.
void ElementImpl::_getRenditionPathFromBackEnd(uint64_t size, bool useCache,
                                               Completion<std::string> callback) {
    answerNotImplemented(callback);
}

} // namespace _orvexLumoLib
