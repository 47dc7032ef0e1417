#pragma once

// The registered change listeners: a set ordered by the listener's address, so that one object is
// registered once and every delivery visits the listeners in the same order. Changed only on the main
// queue.

#include <memory>
#include <orvexLumoLib/ChangeListener.h>
#include <set>

namespace _orvexLumoLib {

using ChangeListenerSet = std::set<std::shared_ptr<orvexLumoLib::ChangeListener>>;

// Throws the shared error of code 8 when the listener is registered already, and an error of code 2
// ("listener can't be null") for an empty pointer.
void insertChangeListener(ChangeListenerSet& listeners,
                          const std::shared_ptr<orvexLumoLib::ChangeListener>& listener);

// Throws a new error of code 7 when the listener was not registered.
void eraseChangeListener(ChangeListenerSet& listeners,
                         const std::shared_ptr<orvexLumoLib::ChangeListener>& listener);

} // namespace _orvexLumoLib
