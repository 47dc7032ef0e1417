// A group's own order among its siblings, set at the service.

#include "element/AsyncOperation.h"
#include "foundation/ArgumentValidation.h"
#include "foundation/OrderKeys.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

orvexLumoLib::ResultFuture<bool> GroupInternal::setOrder(const char* order,
                                                         orvexLumoLib::ResultCallback<bool> callback) {
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        auto key = validateStringArgument(order, "order");
        // Only a key of the order alphabet sorts among the siblings' keys; anything else would be stored
        // at the service as it stands.
        if (!isValidOrderKey(key)) {
            throw predefinedError(kErrorInvalidArgument);
        }
        TRunOnMainTQ(this, &GroupInternal::_setOrder, promise, std::move(key), callback);
    });
}

void GroupInternal::_setOrder(SharedResultPromise<bool> promise, std::string order,
                              Completion<bool> callback) {
    try {
        _ensureUsable();
        if (readOnly) {
            throw createError(kErrorReadOnly, {});
        }
        auto self = _sharedSelf();
        self->updateOrderAtBackEnd(
            order, [self, promise,
                    callback](const orvexLumoLib::ValueOrError<std::shared_ptr<GroupInternal>>& answer) {
                if (!answer.isValid()) {
                    self->notifyError<bool>(promise, callback, answer.error());
                    return;
                }
                auto apply = [self, promise, callback, returned = answer.value()] {
                    self->_updateFrom(returned, false);
                    // The group's siblings are sorted by their keys: their lists must be made again.
                    if (auto library = self->_library()) {
                        library->_invalidateOrderedNodesCache();
                    }
                    self->notifyValue<bool>(promise, callback, true);
                };
                if (!self->_postOnMainQueue(apply)) {
                    self->notifyError<bool>(promise, callback, predefinedError(kErrorNone));
                }
            });
    } catch (...) {
        notifyError<bool>(promise, callback, Detail::errorOfCurrentException());
    }
}

} // namespace _orvexLumoLib
