// Replacing the children of a representation as a whole. A representation the service does not know
// yet changes in place; one it stores is never changed in place: its element's set is replaced by one
// holding a local copy with the new children, in a job of steps that hold no thread while they wait.

#include "element/ElementInternal.h"
#include "manager/SharedData.h"
#include "queues/MainQueuePosting.h"
#include "representation/RepresentationInternal.h"
#include "representation/TemporaryCopies.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>
#include <unordered_set>

namespace _orvexLumoLib {

namespace {

using PublicList = std::vector<std::shared_ptr<orvexLumoLib::Representation>>;
using InternalList = std::vector<std::shared_ptr<RepresentationInternal>>;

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

// The replacement of a stored representation's children: a local copy of it, the new children placed
// on the copy (children that belong to an element copied too), then the element's whole set replaced
// with the copy in the representation's place. Each step goes on from the answer of the one before, on
// the main queue, where the tree lives; the answer is delivered where the element's replacement
// answers. No thread waits.
struct ChildrenReplacement : std::enable_shared_from_this<ChildrenReplacement> {
    std::shared_ptr<SharedData> data;
    std::shared_ptr<ElementInternal> element;
    std::shared_ptr<RepresentationInternal> stored;
    SharedResultPromise<bool> promise;
    Completion<bool> completion;
    InternalList children;
    // Read when the job starts: which new children belong to an element and are copied.
    std::vector<bool> attached;
    std::shared_ptr<orvexLumoLib::Representation> primary;
    PublicList renditions;
    PublicList alternates;
    std::shared_ptr<orvexLumoLib::Representation> replacement;
    PublicList placed;
    // The files the copies made. Once the request has ended they are deleted, whatever its outcome, on
    // the background queue; only an element the service does not know yet keeps them, as the content
    // of its new set.
    std::shared_ptr<TemporaryCopies> temporaries = std::make_shared<TemporaryCopies>();

    void answer(const orvexLumoLib::ValueOrError<bool>& result) {
        if (result.isValid() && !element->knownAtBackEnd) {
            temporaries->release();
            notifyValueOrError<bool>(data.get(), promise, completion, result);
            return;
        }
        // The caller hears once the files are gone.
        auto finish = [files = std::move(temporaries), data = data, promise = promise,
                       completion = completion, result] {
            files->removeAll();
            notifyValueOrError<bool>(data.get(), promise, completion, result);
        };
        if (!data->backgroundQueue.enqueue(finish)) {
            finish();
        }
    }

    template <class Step>
    void guarded(Step step) {
        try {
            step();
        } catch (...) {
            answer(orvexLumoLib::ValueOrError<bool>(Detail::errorOfCurrentException()));
        }
    }

    // Main queue: the element's lists and this representation's place in them.
    void start() {
        primary = element->primaryRepresentation();
        renditions = element->renditionRepresentations();
        alternates = element->alternateRepresentations();
        const auto relationship = stored->omtqPointer()->storedRelationship.load();
        if (relationship != orvexLumoLib::kPrimary && relationship != orvexLumoLib::kRendition &&
            relationship != orvexLumoLib::kAlternate) {
            throw predefinedError(kErrorInvalidArgument);
        }
        for (const auto& child : children) {
            attached.push_back(child->omtqPointer()->isAttached_());
        }
        stored->makeLocalCopyThen(
            false,
            [self = shared_from_this(), relationship](const auto& copy) {
                self->guarded([&] { self->copied(relationship, copy); });
            },
            temporaries);
    }

    void copied(orvexLumoLib::eRepresentationRelationship relationship,
                const RepresentationInternal::CopyResult& copy) {
        if (!copy.isValid()) {
            throw copy.error();
        }
        replacement = copy.value();
        switch (relationship) {
        case orvexLumoLib::kPrimary:
            primary = replacement;
            break;
        case orvexLumoLib::kRendition:
            replaceIn(renditions, stored, replacement);
            break;
        default:
            replaceIn(alternates, stored, replacement);
            break;
        }
        placeNextChild();
    }

    // A child that belongs to an element leaves with the representation it belongs to: it is copied.
    void placeNextChild() {
        if (placed.size() == children.size()) {
            replace();
            return;
        }
        const auto& child = children[placed.size()];
        if (!attached[placed.size()]) {
            placed.push_back(child);
            placeNextChild();
            return;
        }
        child->makeLocalCopyThen(
            true,
            [self = shared_from_this()](const auto& copy) {
                self->guarded([&] {
                    if (!copy.isValid()) {
                        throw copy.error();
                    }
                    self->placed.push_back(copy.value());
                    self->placeNextChild();
                });
            },
            temporaries);
    }

    void replace() {
        if (!placed.empty()) {
            representationInternal(replacement)->omtqPointer()->_setChildrenOfNewLocal(placed);
        }
        element->_replaceRepresentations(
            ElementInternal::_representationEntries(primary, renditions, alternates),
            [self = shared_from_this()](const orvexLumoLib::ValueOrError<bool>& result) {
                self->answer(result);
            });
    }
};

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

void RepresentationOmtq::_setChildrenOfNewLocal(const PublicList& children) {
    InternalList internals;
    for (const auto& child : children) {
        internals.push_back(representationInternal(child));
    }
    // A representation the service does not know changes in place, before setChildren_ returns.
    auto done = std::make_shared<ResultPromise<bool>>();
    auto result = done->get_future();
    setChildren_(done, std::move(internals), {});
    if (result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        throw predefinedError(kErrorLogicalError);
    }
    if (auto answered = result.get(); !answered.isValid()) {
        throw answered.error();
    }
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
                checkNoOtherParent(*child);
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
            auto job = std::make_shared<ChildrenReplacement>();
            job->data = data;
            job->element = std::move(element);
            job->stored = sharedInternal();
            job->promise = promise;
            job->completion = completion;
            job->children = std::move(children);
            job->start();
            return;
        }
        RepresentationOmtqList dropped;
        std::copy_if(childList.begin(), childList.end(), std::back_inserter(dropped),
                     [&toDrop](const auto& child) { return toDrop.contains(child.get()); });
        childList.clear();
        childrenById.clear();
        // Dropped children are detached for good, with their own children.
        for (const auto& child : dropped) {
            releaseChild(*child);
            child->_detach(true, true);
        }
        const auto element = owningElement.lock();
        for (const auto& child : newList) {
            childrenById.insert_or_assign(child->storedId, child);
            childList.push_back(child);
            adoptChild(*child);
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
