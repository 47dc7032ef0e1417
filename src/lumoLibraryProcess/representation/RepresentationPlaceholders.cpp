// Operations of representations whose behaviour is not built yet. Each answers "API is not yet
// implemented" (code 1) the way the operation reports its failures.

#include "manager/SharedData.h"
#include "queues/MainQueuePosting.h"
#include "representation/RepresentationImpl.h"
#include "representation/RepresentationInternal.h"

namespace _orvexLumoLib {

// Callers get the failure both ways: the promise behind the returned future and the callback go to
// notifyError together.
orvexLumoLib::ResultFuture<std::string>
RepresentationInternal::contentPath(std::shared_ptr<orvexLumoLib::AsyncRequestContext>* context,
                                    orvexLumoLib::ResultCallback<std::string> callback) {
    auto promise = std::make_shared<ResultPromise<std::string>>();
    auto future = promise->get_future();
    notifyError<std::string>(currentSharedData().get(), promise, std::move(callback),
                             predefinedError(kErrorNotImplemented));
    return future;
}

orvexLumoLib::ResultFuture<bool>
RepresentationInternal::setChildren(const std::vector<std::shared_ptr<Representation>>& children,
                                    orvexLumoLib::ResultCallback<bool> callback) {
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    notifyError<bool>(currentSharedData().get(), promise, std::move(callback),
                      predefinedError(kErrorNotImplemented));
    return future;
}

std::future<std::shared_ptr<orvexLumoLib::ContentPathMap>>
RepresentationInternal::cacheContent(std::shared_ptr<orvexLumoLib::AsyncRequestContext>* context,
                                     orvexLumoLib::ContentPathMapCallback callback) {
    // The failure sits inside the map, as the entry under this representation; the future itself
    // holds a value, so get() does not throw and callers must look at the entry.
    auto paths = std::make_shared<orvexLumoLib::ContentPathMap>();
    paths->emplace(sharedInternal(),
                   orvexLumoLib::ValueOrError<std::string>(predefinedError(kErrorNotImplemented)));
    // The callback is queued rather than run here, and the lambda holds its own reference to the
    // map, which the future hands out too: both see the same object.
    if (callback) {
        currentSharedData()->callbackQueue.enqueue([callback, paths] { callback(paths); });
    }
    // The value is set before the future is returned, so the future is ready at once and the local
    // promise can go without leaving it broken.
    std::promise<std::shared_ptr<orvexLumoLib::ContentPathMap>> promise;
    promise.set_value(paths);
    return promise.get_future();
}

OrvexMox::Optional<OrvexMox::JSONValue> RepresentationInternal::customData(const char* keyNamespace,
                                                                           const char* keyName) const {
    // With no way to report an error here, the answer is an empty optional.
    return {};
}

void RepresentationInternal::setCustomData(const char* keyNamespace, const char* keyName,
                                           const OrvexMox::JSONValue& value) {
    // There is no future or callback to carry the error, so it is thrown straight to the caller.
    throw predefinedError(kErrorNotImplemented);
}

void RepresentationImpl::fetchLocalFilePathFromBackend_(
    const std::shared_ptr<AsyncRequestContextInternal>& context, Completion<std::string> completion) {
    // The completion runs inside this call, before it returns, so a caller must not hold a lock
    // that the completion takes.
    if (completion) {
        completion(orvexLumoLib::ValueOrError<std::string>(predefinedError(kErrorNotImplemented)));
    }
}

} // namespace _orvexLumoLib
