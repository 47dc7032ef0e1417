// What the library tells the change listeners: one job per listener on the callback queue, in the
// listener set's order. Element events skip the element types the host did not ask for.

#include "element/ElementInternal.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "manager/ChangeListenerDelivery.h"
#include "manager/SharedData.h"

#include <algorithm>
#include <orvexLumoLib/ChangeListener.h>

namespace _orvexLumoLib {

using orvexLumoLib::ChangeListener;

// An empty list has two sources, missing settings and a host that named no types, and
// _isElementTypeSupported() treats both as no restriction. A caller must not read it as "nothing
// is supported".
std::vector<std::string> LibraryInternal::_supportedElementTypes() const {
    if (!sharedData->settings) {
        return {};
    }
    return sharedData->settings->elementTypes();
}

bool LibraryInternal::_isElementTypeSupported(const std::shared_ptr<ElementInternal>& element) const {
    // The raw pointer is only borrowed for this call, since sharedData keeps the settings. The
    // null test has to come first because the next condition reads through the pointer.
    const auto* settings = sharedData->settings.get();
    if (!settings || settings->elementTypes().empty()) {
        return true;
    }
    const auto& types = settings->elementTypes();
    // The type has to equal an entry in full. With the types "a" and "b", an element of type "c"
    // is not found and its events are dropped, while with an empty list the method has already
    // returned true.
    return std::find(types.begin(), types.end(), element->_type()) != types.end();
}

void LibraryInternal::_notifyChildAdded(const std::shared_ptr<ElementInternal>& element) {
    if (_isElementTypeSupported(element)) {
        // The element is captured by value because the jobs run later on another queue. The type
        // test happens here, before posting, so the listeners do not repeat it.
        postToEachListener(*sharedData,
                           [element](ChangeListener& listener) { listener.elementAdded(element); });
    }
}

void LibraryInternal::_notifyChildRemoved(const std::shared_ptr<ElementInternal>& element) {
    if (_isElementTypeSupported(element)) {
        // The captured pointer keeps the element alive until the last listener has run, even if
        // the library has already let go of it.
        postToEachListener(*sharedData,
                           [element](ChangeListener& listener) { listener.elementRemoved(element); });
    }
}

void LibraryInternal::_notifyChildUpdated(const std::shared_ptr<ElementInternal>& element) {
    if (_isElementTypeSupported(element)) {
        postToEachListener(*sharedData,
                           [element](ChangeListener& listener) { listener.elementUpdated(element); });
    }
}

void LibraryInternal::_notifyGroupAdded(const std::shared_ptr<const GroupInternal>& group) const {
    // Groups have no element type, so their events reach the listeners without the filter.
    postToEachListener(*sharedData, [group](ChangeListener& listener) { listener.groupAdded(group); });
}

void LibraryInternal::_notifyGroupRemoved(const std::shared_ptr<const GroupInternal>& group) const {
    postToEachListener(*sharedData, [group](ChangeListener& listener) { listener.groupRemoved(group); });
}

void LibraryInternal::_notifyGroupUpdated(const std::shared_ptr<const GroupInternal>& group) const {
    postToEachListener(*sharedData, [group](ChangeListener& listener) { listener.groupUpdated(group); });
}

void LibraryInternal::_notifyElementsInGroupUpdated(const std::shared_ptr<const GroupInternal>& group) const {
    // The group's library is read here, on the main queue, so that the callback queue never waits
    // for the main queue to learn it.
    std::shared_ptr<orvexLumoLib::Library> library =
        std::const_pointer_cast<LibraryInternal>(group->_library());
    // Both pointers are captured by value, so the group and its library outlive the call until the
    // listeners have run.
    postToEachListener(*sharedData, [group, library](ChangeListener& listener) {
        listener.elementsInGroupUpdated(group, library);
    });
}

void LibraryInternal::_notifySelfUpdated() {
    // A shared pointer and not this goes into the jobs, so the library cannot be destroyed while a
    // listener still waits for its turn.
    std::shared_ptr<orvexLumoLib::Library> self = _sharedSelf();
    postToEachListener(*sharedData, [self](ChangeListener& listener) { listener.libraryUpdated(self); });
}

} // namespace _orvexLumoLib
