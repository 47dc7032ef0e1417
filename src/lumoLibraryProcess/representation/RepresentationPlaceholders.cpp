// Operations of representations whose behaviour is not built yet. Each answers "API is not yet
// implemented" (code 1) the way the operation reports its failures.

#include "manager/SharedData.h"
#include "queues/MainQueuePosting.h"
#include "representation/RepresentationImpl.h"
#include "representation/RepresentationInternal.h"

namespace _orvexLumoLib {

orvexLumoLib::ResultFuture<bool>
RepresentationInternal::setChildren(const std::vector<std::shared_ptr<Representation>>& children,
                                    orvexLumoLib::ResultCallback<bool> callback) {
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    notifyError<bool>(currentSharedData().get(), promise, std::move(callback),
                      predefinedError(kErrorNotImplemented));
    return future;
}

} // namespace _orvexLumoLib
