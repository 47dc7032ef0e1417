// Adding an element made from representations, and removing one. Outside a change batch the tree takes
// the change once the service agreed; inside one it takes it at once, and the batch's answer undoes
// what the service refused. Neither tells a listener.

#include "element/AsyncOperation.h"
#include "element/ElementImpl.h"
#include "element/NodeRequests.h"
#include "group/GroupInternal.h"
#include "http/HTTPRequestQueue.h"
#include "library/LibraryImpl.h"
#include "library/TrackedBatchQueue.h"
#include "manager/SharedData.h"
#include "representation/RepresentationInternal.h"

#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

constexpr char kElementsCollection[] = "elements";

using ElementResult = ValueOrError<std::shared_ptr<ElementInternal>>;

// What an addition or a removal checks first: codes 16 and 3, 24, then 2 for a null element.
void checkChange(const LibraryInternal& library, const std::shared_ptr<ElementInternal>& element) {
    library._ensureUsable();
    library._checkNotReadOnly();
    if (!element) {
        throw predefinedError(kErrorInvalidArgument);
    }
}

} // namespace

// --- Adding ----------------------------------------------------------------------------------------------

ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
LibraryInternal::addElement(const char* name, const char* type,
                            const std::shared_ptr<orvexLumoLib::Representation>& primary,
                            const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
                            const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates,
                            ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) {
    using Public = std::shared_ptr<orvexLumoLib::Element>;
    return startAsyncOperation<Public>(*this, callback, [&](const SharedResultPromise<Public>& promise) {
        RepresentationEntries entries;
        auto element =
            ElementImpl::makeUnattached(sharedData, name, type, primary, renditions, alternates, entries);
        throwIfError(element);
        // The representations are attached on the main queue, in the task that goes on with the addition:
        // the caller waits for no main-queue task of its own before that.
        auto self = _sharedSelf();
        _runOnMainQueue(
            [self, promise, element = element.value(), entries, callback] {
                try {
                    ElementImpl::attachRepresentations(*element, entries);
                } catch (...) {
                    self->notifyError<Public>(promise, callback, Detail::errorOfCurrentException());
                    return;
                }
                self->_tryAddingChild<orvexLumoLib::Element>(promise, element, callback);
            },
            [self, promise, callback] {
                self->notifyError<Public>(promise, callback, predefinedError(kErrorManagerShut));
            });
    });
}

template <>
template <>
void TNode<LibraryInternal, LibraryInternal, ElementInternal>::_tryAddingChild<orvexLumoLib::Element>(
    SharedResultPromise<std::shared_ptr<orvexLumoLib::Element>> promise,
    std::shared_ptr<ElementInternal> child, Completion<std::shared_ptr<orvexLumoLib::Element>> completion) {
    using Public = std::shared_ptr<orvexLumoLib::Element>;
    auto& library = static_cast<LibraryInternal&>(*this);
    try {
        checkChange(library, child);
        if (child->knownAtBackEnd) {
            throw predefinedError(kErrorAlreadyOnCloud);
        }
        auto self = library._sharedSelf();
        addChildToBackEnd(child, [self, promise, completion](const ElementResult& result) {
            if (!result.isValid()) {
                self->notifyError<Public>(promise, completion, result.error());
                return;
            }
            auto element = result.value();
            self->_runOnMainQueue(
                [self, promise, completion, element] {
                    auto kept = self->_addOrUpdateChild(element, false);
                    self->_invalidateOrderedNodesCache();
                    self->notifyValue<Public>(promise, completion, kept);
                },
                [self, promise, completion] {
                    self->notifyError<Public>(promise, completion, predefinedError(kErrorManagerShut));
                });
        });
    } catch (...) {
        library.notifyError<Public>(promise, completion, Detail::errorOfCurrentException());
    }
}

void LibraryImpl::addChildToBackEnd(const std::shared_ptr<ElementInternal>& element,
                                    Completion<std::shared_ptr<ElementInternal>> completion) {
    const bool inBatch = _isBatchingChanges();
    auto self = shared_from_this();
    _invalidateOrderedNodesCache();
    const auto refusals = _batchRefusals();
    if (inBatch) {
        element->_setParent(self);
        element->_setId(_idForCreatedNode());
        completion(ElementResult(element));
    }
    const auto representations = element->_representationsVector();
    // The answer is read where it arrives; the element and the tree change on the main queue.
    auto handler = [self, element, representations, inBatch, refusals, completion](RapidJsonOrError answer) {
        auto record = answer.isValid() ? BackEndElementInfo::createFromJson(answer.value())
                                       : ValueOrError<BackEndElementInfo>(answer.error());
        auto apply = [self, element, representations, inBatch, refusals, completion, record] {
            ErrorPtr failure = record.error();
            // A service answering two creations with one id: the element that holds it stays the first
            // caller's, and this one is not made.
            if (auto held = failure ? self->children.end() : self->children.find(record.value().id());
                held != self->children.end() && held->second != element) {
                failure = createErrorWithMessage(kErrorUnexpectedHTTPResponse,
                                                 "The service answered a new element with the id of another",
                                                 nullptr);
            }
            ErrorPtr unpaired;
            if (!failure) {
                try {
                    element->_setParent(self);
                    element->knownAtBackEnd = true;
                    unpaired =
                        element->_updateRepresentationsFromBackEndInfo(record.value(), representations);
                    element->updateFromBackEndInfo(record.value(), self->readOnly, nullptr);
                } catch (...) {
                    failure = Detail::errorOfCurrentException();
                }
                self->_invalidateOrderedNodesCache();
            }
            if (!failure && unpaired) {
                // The service made the element, so the tree holds it; but the objects handed in are not
                // its representations, and the caller (or the batch) hears so.
                if (inBatch) {
                    if (refusals) {
                        refusals->note(unpaired);
                    }
                } else {
                    self->_addOrUpdateChild(element, false);
                    self->_invalidateOrderedNodesCache();
                    completion(ElementResult(unpaired));
                }
                return;
            }
            if (failure && inBatch) {
                // An answer the element cannot take fails the batch like a refusal. The element was in
                // the tree from the start of the batch; it leaves it, told to listeners unless the
                // batch was discarded.
                if (refusals) {
                    refusals->note(failure);
                }
                self->_removeElementsWithIds({element->_storedId()}, false,
                                             failure->code() != kErrorChangesDiscarded);
            }
            if (!inBatch) {
                completion(failure ? ElementResult(failure) : ElementResult(element));
            }
        };
        self->_runOnMainQueue(apply, [inBatch, completion] {
            if (!inBatch) {
                completion(ElementResult(predefinedError(kErrorManagerShut)));
            }
        });
    };
    _requestQueue()->addRequest(HTTPRequestData::makePost(kElementsCollection,
                                                          element->jsonText(representations),
                                                          std::move(handler)),
                                true);
}

// --- Removing --------------------------------------------------------------------------------------------

ResultFuture<bool> LibraryInternal::removeElement(const std::shared_ptr<orvexLumoLib::Element>& element,
                                                  bool permanent, ResultCallback<bool> callback) {
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        std::shared_ptr<ElementInternal> internal = element ? element->sharedFromThis() : nullptr;
        TRunOnMainTQ(this, &Node::_tryRemovingChild, promise, std::move(internal), permanent, callback);
    });
}

template <>
void TNode<LibraryInternal, LibraryInternal, ElementInternal>::_tryRemovingChild(
    SharedResultPromise<bool> promise, std::shared_ptr<ElementInternal> child, bool permanent,
    Completion<bool> completion) {
    auto& library = static_cast<LibraryInternal&>(*this);
    bool marked = false;
    try {
        checkChange(library, child);
        child->_ensureUsable();
        auto self = library._sharedSelf();
        checkIsChildOf(*child, self);
        // Marked as being removed: listings leave it out, and a second removal is refused.
        markElementDeleted(*child, false, true);
        child->removalUnderWay = true;
        marked = true;
        removeChildFromBackEnd(
            child, permanent, [self, promise, completion, child](const ElementResult& result) {
                auto finish = [self, promise, completion, child, result] {
                    child->removalUnderWay = false;
                    if (!result.isValid()) {
                        // Refused: the element is as it was, unless a record took it out of the
                        // library meanwhile.
                        if (child->_parent() == self) {
                            markElementDeleted(*child, false, false);
                        }
                        self->notifyError<bool>(promise, completion, result.error());
                        return;
                    }
                    self->_removeChildrenWithIds({child->_storedId()}, false, false);
                    self->_invalidateOrderedNodesCache();
                    self->notifyValue<bool>(promise, completion, true);
                };
                self->_runOnMainQueue(finish, [self, promise, completion] {
                    self->notifyError<bool>(promise, completion, predefinedError(kErrorManagerShut));
                });
            });
    } catch (...) {
        // A hook that throws sent nothing: the element is as it was.
        if (marked) {
            child->removalUnderWay = false;
            markElementDeleted(*child, false, false);
        }
        library.notifyError<bool>(promise, completion, Detail::errorOfCurrentException());
    }
}

void LibraryImpl::removeChildFromBackEnd(const std::shared_ptr<ElementInternal>& element, bool permanent,
                                         Completion<std::shared_ptr<ElementInternal>> completion) {
    const bool inBatch = _isBatchingChanges();
    auto self = shared_from_this();
    HTTPRequestQueue::Handler handler;
    if (inBatch) {
        completion(ElementResult(element));
        // Only a refusal brings the element back.
        handler = [self, element](RapidJsonOrError answer) {
            if (answer.isValid()) {
                return;
            }
            self->_postOnMainQueue([self, element] {
                self->_reinsertElement(element);
                markElementDeleted(*element, false, false);
                self->_invalidateOrderedNodesCache();
            });
        };
    } else {
        handler = [element, completion](RapidJsonOrError answer) {
            completion(answer.isValid() ? ElementResult(element) : ElementResult(answer.error()));
        };
    }
    auto path =
        nodeResourcePath(kElementsCollection, element->_storedId()) + (permanent ? "?permanent=true" : "");
    _requestQueue()->addRequest(HTTPRequestData::makeDelete(std::move(path), std::move(handler)), true);
}

} // namespace _orvexLumoLib
