// Replacing the children of a representation as a whole. A representation the service does not know
// yet changes in place; one it stores is never changed in place: its element's set is replaced by one
// holding a local copy with the new children, in a job on the background queue.

#include "element/ElementInternal.h"
#include "manager/SharedData.h"
#include "queues/MainQueuePosting.h"
#include "representation/RepresentationInternal.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace _orvexLumoLib {

namespace {

using PublicList = std::vector<std::shared_ptr<orvexLumoLib::Representation>>;
using InternalList = std::vector<std::shared_ptr<RepresentationInternal>>;

std::shared_ptr<orvexLumoLib::Representation>
valueOrThrow(orvexLumoLib::ValueOrError<std::shared_ptr<orvexLumoLib::Representation>> result) {
    if (!result.isValid()) {
        throw result.error();
    }
    return std::move(result).value();
}

// Puts the replacement where `old` stands in the list; code 2 when it is not there.
void replaceIn(PublicList& list, const std::shared_ptr<RepresentationInternal>& old,
               std::shared_ptr<orvexLumoLib::Representation> replacement) {
    const auto place =
        std::find_if(list.begin(), list.end(), [&](const auto& entry) { return entry.get() == old.get(); });
    if (place == list.end()) {
        throw predefinedError(kErrorInvalidArgument);
    }
    *place = std::move(replacement);
}

// The element's set with a local copy of `representation` holding the new children in its place.
bool replaceStoredChildren(const std::shared_ptr<ElementInternal>& element,
                           const std::shared_ptr<RepresentationInternal>& representation,
                           const InternalList& children) {
    std::shared_ptr<orvexLumoLib::Representation> primary = element->primaryRepresentation();
    PublicList renditions = element->renditionRepresentations();
    PublicList alternates = element->alternateRepresentations();

    std::shared_ptr<orvexLumoLib::Representation> replacement;
    switch (representation->relationship()) {
    case orvexLumoLib::kPrimary:
        replacement = valueOrThrow(representation->makeLocalCopy(false));
        primary = replacement;
        break;
    case orvexLumoLib::kRendition:
        replacement = valueOrThrow(representation->makeLocalCopy(false));
        replaceIn(renditions, representation, replacement);
        break;
    case orvexLumoLib::kAlternate:
        replacement = valueOrThrow(representation->makeLocalCopy(false));
        replaceIn(alternates, representation, replacement);
        break;
    default:
        throw predefinedError(kErrorInvalidArgument);
    }

    if (!children.empty()) {
        // A child that belongs to an element leaves with the representation it belongs to: it is copied.
        PublicList newChildren;
        for (const auto& child : children) {
            newChildren.push_back(child->element() ? valueOrThrow(child->makeLocalCopy(true)) : child);
        }
        auto placed = replacement->setChildren(newChildren).get();
        if (!placed.isValid()) {
            throw placed.error();
        }
    }
    auto replaced = element->representations(primary, renditions, alternates).get();
    if (!replaced.isValid()) {
        throw replaced.error();
    }
    return replaced.value();
}

} // namespace

orvexLumoLib::ResultFuture<bool>
RepresentationInternal::setChildren(const PublicList& children, orvexLumoLib::ResultCallback<bool> callback) {
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    InternalList internals;
    internals.reserve(children.size());
    for (const auto& child : children) {
        auto internal = child ? child->representationInternal() : nullptr;
        if (!internal) {
            notifyError<bool>(currentSharedData().get(), promise, std::move(callback),
                              predefinedError(kErrorInvalidArgument));
            return future;
        }
        internals.push_back(std::move(internal));
    }
    auto self = sharedInternal();
    if (!self) {
        notifyError<bool>(currentSharedData().get(), promise, std::move(callback),
                          predefinedError(kErrorLogicalError));
        return future;
    }
    enqueueOmtqMemberFunctionWithParams(currentSharedData(), std::move(self),
                                        &RepresentationOmtq::setChildren_, promise, std::move(internals),
                                        Completion<bool>(std::move(callback)));
    return future;
}

void RepresentationOmtq::setChildren_(SharedResultPromise<bool> promise,
                                      std::vector<std::shared_ptr<RepresentationInternal>> children,
                                      Completion<bool> completion) {
    const auto data = sharedData();
    try {
        if (data->shut) {
            throw predefinedError(kErrorManagerShut);
        }
        if (isMarkedDeleted_()) {
            throw createError(kErrorComponentDeleted, {});
        }
        if (fileBased) {
            throw predefinedError(kErrorFileRepresentationChild);
        }
        std::unordered_set<const RepresentationOmtq*> toDrop;
        for (const auto& child : childList) {
            toDrop.insert(child.get());
        }
        std::unordered_set<const RepresentationOmtq*> given;
        RepresentationOmtqList newList;
        bool anyNew = false;
        for (const auto& internal : children) {
            RepresentationOmtqPtr child = internal->sharedOmtq();
            // The same child twice, or a representation among its own descendants, breaks the tree.
            if (!child || !given.insert(child.get()).second) {
                throw predefinedError(kErrorInvalidArgument);
            }
            if (child->isMarkedDeleted_()) {
                throw createError(kErrorComponentDeleted, {});
            }
            const auto filed = childrenById.find(child->storedId);
            if (filed != childrenById.end() && filed->second == child) {
                toDrop.erase(child.get());
            } else if (child->isAttached_()) {
                throw createError(kErrorAlreadyAttached, {});
            } else if (child->holdsInTree(this)) {
                throw predefinedError(kErrorInvalidArgument);
            } else {
                anyNew = true;
            }
            newList.push_back(std::move(child));
        }
        // The same children in the same order; the same children in another order take that order.
        if (!anyNew && toDrop.empty() && newList == childList) {
            notifyValue<bool>(data.get(), promise, std::move(completion), true);
            return;
        }
        if (!isBackEndImplementation()) {
            throw predefinedError(kErrorNotImplemented);
        }
        if (knownToBackEnd) {
            // The element is needed to replace this representation in its set; one that is gone cannot be.
            auto element = owningElement.lock();
            if (!element) {
                throw predefinedError(kErrorLogicalError);
            }
            data->backgroundQueue.enqueue([element = std::move(element), self = sharedInternal(), data,
                                           promise, completion, children = std::move(children)] {
                orvexLumoLib::ValueOrError<bool> result;
                try {
                    result = orvexLumoLib::ValueOrError<bool>(replaceStoredChildren(element, self, children));
                } catch (...) {
                    result = orvexLumoLib::ValueOrError<bool>(Detail::errorOfCurrentException());
                }
                notifyValueOrError<bool>(data.get(), promise, completion, std::move(result));
            });
            return;
        }
        RepresentationOmtqList dropped;
        std::copy_if(childList.begin(), childList.end(), std::back_inserter(dropped),
                     [&toDrop](const auto& child) { return toDrop.contains(child.get()); });
        childList.clear();
        childrenById.clear();
        // Dropped children are detached for good, with their own children.
        for (const auto& child : dropped) {
            child->_detach(true, true);
        }
        const auto element = owningElement.lock();
        for (const auto& child : newList) {
            childrenById.insert_or_assign(child->storedId, child);
            childList.push_back(child);
            if (element) {
                child->_setElement(element);
            }
            child->storedRelationship = orvexLumoLib::kChild;
        }
        notifyValue<bool>(data.get(), promise, std::move(completion), true);
    } catch (...) {
        notifyError<bool>(data.get(), promise, std::move(completion), Detail::errorOfCurrentException());
    }
}

} // namespace _orvexLumoLib
