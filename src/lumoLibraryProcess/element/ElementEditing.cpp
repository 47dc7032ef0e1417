// An element's name, tags and custom data, and its usage reports. Outside a change batch a change of an
// element the service knows is taken once the service agreed; an element that exists only here
// changes at once.

#include "element/AsyncOperation.h"
#include "element/ElementInternal.h"
#include "element/NodeRename.h"
#include "foundation/ArgumentValidation.h"
#include "foundation/CustomDataKeys.h"
#include "foundation/StringUtilities.h"
#include "library/LibraryInternal.h"
#include "manager/ManagerInternal.h"
#include "manager/ManagerOmtq.h"
#include "representation/RepresentationInternal.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

namespace {

// Reading and writing build the key from the same checked and trimmed parts, so that a value written
// under a key is found under it again.
std::string checkedCustomDataKey(const char* keyNamespace, const char* keyName) {
    // The name is validated in a statement of its own, ahead of the namespace, so when both are
    // bad the error is the one for `keyName`.
    auto name = validateStringArgument(keyName, "keyName");
    return customDataKey(validateStringArgument(keyNamespace, "keyNamespace"), name);
}

// The main-queue half of a change of the element's own state: codes 16, 3 and 24 first; then an
// element that exists only here and is in no batch takes the change at once, any other one sends it
// (`send` receives the completion that answers the caller).
template <class ApplyLocally, class Send>
void changeOwnState(ElementInternal& element, const SharedResultPromise<bool>& promise,
                    const Completion<bool>& completion, ApplyLocally applyLocally, Send send) {
    // This runs as a main-queue worker, possibly after the public method has returned its future.
    // An exception must therefore be turned into an answer here; the catch in startAsyncOperation
    // covers just the start.
    try {
        element._ensureUsable();
        element._checkNotReadOnly();
        // Both conditions are needed for the local path. An unknown element outside a batch
        // changes here and is answered with true; an unknown element inside a batch still goes
        // through `send`, so that its change takes its place in the batch; a known element goes
        // through `send` in either case.
        if (!element.knownAtBackEnd && !element._isBatchingChanges()) {
            applyLocally();
            element.notifyValue<bool>(promise, completion, true);
            return;
        }
        // The completion holds a shared pointer to the element, because the answer may come long
        // after this call and `element` is a mere reference that keeps nothing alive.
        auto self = element._sharedSelf();
        send([self, promise, completion](const ValueOrError<bool>& result) {
            self->notifyValueOrError<bool>(promise, completion, result);
        });
    } catch (...) {
        element.notifyError<bool>(promise, completion, Detail::errorOfCurrentException());
    }
}

} // namespace

// --- Name
// -----------------------------------------------------------------------------------------------------

orvexLumoLib::ResultFuture<bool> ElementInternal::setName(const char* name,
                                                          orvexLumoLib::ResultCallback<bool> callback) {
    // The checks and the posting are done by the rename helper; its worker comes back through
    // `_setName` below.
    return requestRename(this, name, callback);
}

// A specialization for the element's own node type, which hands the main-queue half of a rename to
// the shared helper.
template <>
void TNode<LibraryInternal, ElementInternal, RepresentationInternal>::_setName(
    SharedResultPromise<bool> promise, std::string name, Completion<bool> completion) {
    renameOnMainQueue(*this, promise, name, completion);
}

// --- Tags
// -----------------------------------------------------------------------------------------------------

orvexLumoLib::ResultFuture<bool> ElementInternal::tags(const std::set<std::string>& tags,
                                                       orvexLumoLib::ResultCallback<bool> callback) {
    // Capturing by reference is sound because startAsyncOperation calls the lambda before it
    // returns. What outlives the call, the promise, the normalized tags and the callback, is
    // handed to the worker separately.
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        _ensureUsable();
        // `readOnly` is read on the main queue, and the call waits for it, so a read-only element
        // is refused before its tags are looked at. changeOwnState checks again, since the state
        // may have changed by the time the worker runs.
        executeTask(sharedData->mainQueue, [this] { _checkNotReadOnly(); });
        // The set is shared by pointer: the worker, the request and finally the element can hold
        // the same one without copying it.
        auto normalized = std::make_shared<std::set<std::string>>(normalizeTags(tags, true));
        TRunOnMainTQ(this, &ElementInternal::_setTags, promise, std::move(normalized), callback);
    });
}

// Taking the tags locally swaps the pointer for the whole set and does not merge with the old one:
// an element tagged a and b that is given c ends up with c alone. Both lambdas refer to locals,
// which works because changeOwnState calls them before it returns.
void ElementInternal::_setTags(SharedResultPromise<bool> promise, Tags tags, Completion<bool> completion) {
    changeOwnState(
        *this, promise, completion, [&] { elementTags = tags; },
        [&](Completion<bool> answer) { updateTagsAtBackEnd(tags, std::move(answer)); });
}

// --- Custom data
// ----------------------------------------------------------------------------------------------

OrvexMox::Optional<OrvexMox::JSONValue> ElementInternal::customData(const char* keyNamespace,
                                                                    const char* keyName) const {
    // Any error, a malformed key included, comes back as an empty optional, so a caller cannot
    // tell a bad argument from a value that is not there.
    try {
        return TReturnOnMainTQ(this, &Node::_customData, checkedCustomDataKey(keyNamespace, keyName));
    } catch (...) {
        return {};
    }
}

// The entries are fetched on the main queue and converted on the calling thread. Unlike the lookup
// of one key, nothing is caught here.
std::vector<orvexLumoLib::CustomDataEntry> ElementInternal::customData() const {
    return customDataEntries(TReturnOnMainTQ(this, &ElementInternal::_allCustomData));
}

orvexLumoLib::ResultFuture<bool> ElementInternal::setCustomData(const char* keyNamespace, const char* keyName,
                                                                const OrvexMox::JSONValue& value,
                                                                orvexLumoLib::ResultCallback<bool> callback) {
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        // Key and value are checked on the caller's thread, so bad arguments fail before any work
        // is posted. The `false` passed on below is `preserveModified`.
        auto key = checkedCustomDataKey(keyNamespace, keyName);
        checkCustomDataValue(value);
        TRunOnMainTQ(this, &Node::_setValue, std::move(key), value, false, promise, callback);
    });
}

template <>
void TNode<LibraryInternal, ElementInternal, RepresentationInternal>::_setValue(
    const std::string& key, const OrvexMox::JSONValue& value, bool preserveModified,
    SharedResultPromise<bool> promise, Completion<bool> completion) {
    // The cast down relies on this node type being the base of ElementInternal and of nothing
    // else; another class built on the same node would break it.
    auto& element = static_cast<ElementInternal&>(*this);
    // A value already stored under the key is replaced. `preserveModified` matters just for the
    // request; the local change leaves the dates alone.
    changeOwnState(
        element, promise, completion, [&] { nodeCustomData.insert_or_assign(key, value); },
        [&](Completion<bool> answer) {
            omtqUpdateCustomDataAtBackEnd(key, value, preserveModified, std::move(answer));
        });
}

// --- Usage
// ----------------------------------------------------------------------------------------------------

void ElementInternal::reportUsage(const std::shared_ptr<orvexLumoLib::Representation>& representation,
                                  const std::string& usage) {
    // A null representation is allowed and is passed on as null; the report then names the element
    // alone.
    auto internal = representation ? representationInternal(representation) : nullptr;
    // The call waits for the worker, which is what lets the lambda refer to the local `internal`
    // and to the caller's `usage`.
    executeTask(sharedData->mainQueue, [&] { _reportUsage(internal, usage); });
}

void ElementInternal::_reportUsage(std::shared_ptr<RepresentationInternal> representation,
                                   std::string usage) {
    _ensureUsable();
    auto self = _sharedSelf();
    // The link is compared with this very element, so a representation of another element, or one
    // attached to none, is refused.
    if (representation && representation->omtqPointer()->element_() != self) {
        throw predefinedError(kErrorNotAChild);
    }
    // A report needs the library the element belongs to; an element that is in none is refused as
    // an invalid argument.
    auto library = _parent();
    if (!library) {
        throw predefinedError(kErrorInvalidArgument);
    }
    ManagerInternal::sharedInstance()->omtq(0)->reportElementUsage(library, self, representation,
                                                                   std::move(usage));
}

} // namespace _orvexLumoLib
