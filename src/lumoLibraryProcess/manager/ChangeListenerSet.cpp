#include "manager/ChangeListenerSet.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

void insertChangeListener(ChangeListenerSet& listeners,
                          const std::shared_ptr<orvexLumoLib::ChangeListener>& listener) {
    // Every delivery calls through the pointer, on the callback queue where nobody could report it.
    if (!listener) {
        throw createErrorWithMessage(kErrorInvalidArgument, "listener can't be null", {});
    }
    if (!listeners.insert(listener).second) {
        throw predefinedError(kErrorListenerAlreadyRegistered);
    }
}

void eraseChangeListener(ChangeListenerSet& listeners,
                         const std::shared_ptr<orvexLumoLib::ChangeListener>& listener) {
    if (listeners.erase(listener) == 0) {
        throw createError(kErrorListenerNotRegistered, {});
    }
}

} // namespace _orvexLumoLib
