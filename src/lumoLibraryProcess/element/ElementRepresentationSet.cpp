// Replacing an element's whole representation set, bringing it in line with a service record, and the
// element's side of asking for a rendition's local path.

#include "element/AsyncOperation.h"
#include "element/ElementInternal.h"
#include "representation/RepresentationImpl.h"
#include "representation/RepresentationInternal.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <unordered_map>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

// Pairs each representation with the relationship it is to have: the primary first, then the
// renditions, then the alternates, each group in the order given. That order is kept through to
// the request body.
RepresentationEntries ElementInternal::_representationEntries(
    const std::shared_ptr<orvexLumoLib::Representation>& primary,
    const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
    const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates) {
    RepresentationEntries entries;
    entries.reserve(1 + renditions.size() + alternates.size());
    entries.emplace_back(representationInternal(primary), orvexLumoLib::kPrimary);
    for (const auto& rendition : renditions) {
        entries.emplace_back(representationInternal(rendition), orvexLumoLib::kRendition);
    }
    for (const auto& alternate : alternates) {
        entries.emplace_back(representationInternal(alternate), orvexLumoLib::kAlternate);
    }
    return entries;
}

// Throws on the first entry that cannot join this element and changes nothing itself. A
// representation without an owner passes with any relationship. One of this element's own passes
// only in its present role: its alternate handed in as a rendition is refused as immutable, and
// another element's representation is refused as not a child.
void ElementInternal::_checkAttachable(const RepresentationEntries& entries) const {
    for (const auto& [representation, relationship] : entries) {
        const auto* omtq = representation->omtqPointer();
        // One object both an element's and another representation's child would be deleted for good by
        // that parent while the element still lists it.
        if (!omtq->parentNode.expired()) {
            throw createError(kErrorAlreadyAttached, {});
        }
        const auto owner = omtq->element_();
        if (!owner) {
            continue;
        }
        if (owner.get() != this) {
            throw predefinedError(kErrorNotAChild);
        }
        if (omtq->storedRelationship != relationship) {
            throw createError(kErrorRepresentationImmutable, {});
        }
    }
}

// Works in two steps: the arguments are checked and their relationships stored on the main queue
// first, then the replacement itself is started there as a separate task. The promise and the
// callback are both answered from the completion of the second step.
orvexLumoLib::ResultFuture<bool>
ElementInternal::representations(const std::shared_ptr<orvexLumoLib::Representation>& primary,
                                 const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
                                 const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates,
                                 orvexLumoLib::ResultCallback<bool> callback) {
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        _ensureUsable();
        std::shared_ptr<RepresentationInternalList> set;
        // The element links and owners are main-queue state. A read-only element refuses before its
        // arguments are looked at.
        executeTask(sharedData->mainQueue, [&] {
            // Repeated inside _takeEntries, but needed here as well, because the entries are built
            // as that call's argument, before its own check can run.
            _checkNotReadOnly();
            set = _takeEntries(_representationEntries(primary, renditions, alternates));
        });
        // The completion holds the element, so it stays alive until the caller has been answered,
        // even if the caller drops it meanwhile.
        auto self = _sharedSelf();
        TRunOnMainTQ(this, &ElementInternal::_setRepresentations, set,
                     Completion<bool>([self, promise, callback](const ValueOrError<bool>& result) {
                         self->notifyValueOrError<bool>(promise, callback, result);
                     }));
    });
}

// Checks the entries, stores their relationships and returns the bare list in the same order. It
// has to run on the main queue, which guards the owners and relationships it reads and writes.
std::shared_ptr<RepresentationInternalList>
ElementInternal::_takeEntries(const RepresentationEntries& entries) {
    // Every entry is checked before any relationship is stored, so that a refused call leaves every
    // representation as it was.
    _checkNotReadOnly();
    _checkAttachable(entries);
    auto set = std::make_shared<RepresentationInternalList>();
    for (const auto& [representation, relationship] : entries) {
        representation->omtqPointer()->storedRelationship = relationship;
        set->push_back(representation);
    }
    return set;
}

// For callers already on the main queue: it does both steps of the public call directly, and a
// refusal reaches the completion instead of being thrown.
void ElementInternal::_replaceRepresentations(const RepresentationEntries& entries,
                                              const Completion<bool>& completion) {
    try {
        _ensureUsable();
        _setRepresentations(_takeEntries(entries), completion);
    } catch (...) {
        completion(ValueOrError<bool>(Detail::errorOfCurrentException()));
    }
}

void ElementInternal::_setRepresentations(std::shared_ptr<RepresentationInternalList> representations,
                                          Completion<bool> completion) {
    try {
        // Checked again because the public call runs this as a later task, and the element may
        // have become read-only since its arguments were taken.
        _checkNotReadOnly();
        // An element the service does not know has nothing to update there, so the set is replaced
        // locally, without notices, and success is answered at once.
        if (!knownAtBackEnd) {
            _setChildren(*representations, false);
            completion(ValueOrError<bool>(true));
            return;
        }
        // For a known element the children are left alone here. They change only when the
        // service's answer is taken in, so a failed request leaves the old set in place.
        updateRepresentationsAtBackEnd(
            std::move(representations),
            [completion](const ValueOrError<std::shared_ptr<ElementInternal>>& result) {
                completion(result.isValid() ? ValueOrError<bool>(true) : ValueOrError<bool>(result.error()));
            });
    } catch (...) {
        completion(ValueOrError<bool>(Detail::errorOfCurrentException()));
    }
}

// Makes the children match the given list by marking and sweeping: every child is marked deleted,
// those in the list are unmarked or added, and whatever is still marked is removed. With children
// A and B and a list of B and C, B stays, C is added, A is detached and the result is true. The
// same set again gives false.
bool ElementInternal::_setChildren(const RepresentationInternalList& given, bool notify) {
    for (const auto& [id, representation] : children) {
        representation->omtqPointer()->_markDeleted(true, false);
    }
    bool changed = false;
    auto self = _sharedSelf();
    for (const auto& representation : given) {
        auto* omtq = representation->omtqPointer();
        // Matching goes by stored id, so the object already filed stays even when the list holds
        // another one with that id. An id listed twice is added once and merely unmarked the
        // second time.
        if (auto filed = children.find(omtq->storedId); filed != children.end()) {
            filed->second->omtqPointer()->_markDeleted(false, false);
            continue;
        }
        children.emplace(omtq->storedId, representation);
        omtq->_setElement(self);
        // One that an earlier set left behind still carries that set's deleted marks, which would
        // drop it again below.
        omtq->_markDeleted(false, false);
        changed = true;
        if (notify) {
            notifyChildAdded(representation);
        }
    }
    for (auto entry = children.begin(); entry != children.end();) {
        auto* omtq = entry->second->omtqPointer();
        if (!omtq->deleted) {
            ++entry;
            continue;
        }
        changed = true;
        // A child the service has already deleted is removed without a removal notice.
        if (notify && !omtq->deletedAtBackEnd) {
            notifyChildRemoved(entry->second);
        }
        // Detaching comes before the erase, because the map may hold the last reference to the
        // object that omtq points to.
        omtq->_detach(true, false);
        entry = children.erase(entry);
    }
    // Set even for an empty list: from here on the children count as known, not as still to be
    // fetched.
    childrenLoaded = true;
    return changed;
}

// Brings the map in line with the service's records and returns what happened to each
// representation. With a and b in the map and records for a and c, a comes back as updated or
// unchanged, c as added and b as removed. Removals come last in the list.
RepresentationChanges ElementInternal::_reconcileRepresentations(
    RepresentationMap& map, const std::vector<BackEndRepresentationInfo>& records,
    const std::shared_ptr<ElementInternal>& element, const std::shared_ptr<SharedData>& sharedData) {
    RepresentationChanges changes;
    changes.reserve(std::max(map.size(), records.size()));
    // Tracks by object which representations a record has accounted for. All start as false, and
    // those still false after the records are dropped in the last loop.
    std::unordered_map<RepresentationInternal*, bool> matched;
    matched.max_load_factor(1.0f);
    for (const auto& [id, representation] : map) {
        matched.emplace(representation.get(), false);
    }
    for (const auto& record : records) {
        // Without an id a record can be matched to nothing, so it is passed over.
        if (record.id().empty()) {
            continue;
        }
        try {
            if (auto filed = map.find(record.id()); filed != map.end()) {
                auto representation = filed->second;
                const bool updated = _updateRepresentationFromRecord(representation, record);
                matched[representation.get()] = true;
                changes.emplace_back(updated ? kUpdated : kUnchanged, representation);
                continue;
            }
            auto made = RepresentationImpl::createFromBackEndInfo(sharedData, record);
            auto representation = made->sharedInternal();
            map.insert_or_assign(made->storedId, representation);
            made->_setElement(element);
            // A new representation has to be marked too, or the loop below would remove it again
            // straight away.
            matched[representation.get()] = true;
            changes.emplace_back(kAdded, std::move(representation));
        } catch (...) {
            // A record that cannot be read is left out; the others still count.
        }
    }
    for (auto entry = map.begin(); entry != map.end();) {
        auto found = matched.find(entry->second.get());
        if (found != matched.end() && found->second) {
            ++entry;
            continue;
        }
        // The representation goes into the changes before its entry is erased, so callers can
        // still reach an object the map no longer holds.
        entry->second->omtqPointer()->_detach(true, false);
        changes.emplace_back(kRemoved, entry->second);
        entry = map.erase(entry);
    }
    return changes;
}

// A failed update counts as unchanged instead of being thrown. If the exception got out, the
// caller's loop would skip marking the representation as matched, and one bad record would remove
// a representation the service still lists.
bool ElementInternal::_updateRepresentationFromRecord(
    const std::shared_ptr<RepresentationInternal>& representation, const BackEndRepresentationInfo& record) {
    try {
        return representation->omtqPointer()->updateFromBackEndInfo(record, false);
    } catch (...) {
        return false;
    }
}

// --- Rendition paths
// --------------------------------------------------------------------------------------------

orvexLumoLib::ResultFuture<std::string>
ElementInternal::renditionPath(uint64_t size, bool useCache,
                               orvexLumoLib::ResultCallback<std::string> callback) {
    // Makes no check of its own here. Whether the element is usable and known to the service is
    // decided on the main queue, and a refusal arrives as the result of this operation.
    return startAsyncOperation<std::string>(
        *this, callback, [&](const SharedResultPromise<std::string>& promise) {
            auto self = _sharedSelf();
            TRunOnMainTQ(
                this, &ElementInternal::_renditionPath, size, useCache,
                Completion<std::string>([self, promise, callback](const ValueOrError<std::string>& result) {
                    self->notifyValueOrError<std::string>(promise, callback, result);
                }));
        });
}

// Only the step onto the main queue; the checks and the request are in ElementImpl.
void ElementInternal::_renditionPath(uint64_t size, bool useCache, Completion<std::string> completion) {
    _getRenditionPathFromBackEnd(size, useCache, std::move(completion));
}

} // namespace _orvexLumoLib
