// Adding top-level groups: one at a time, or several in one change batch of their own. A new group's
// order key places it before a given group or after the last one of its classifier; keys of additions
// the service has not answered yet are held back, so that two additions in flight never share one.

#include "element/AsyncOperation.h"
#include "foundation/ArgumentValidation.h"
#include "foundation/OrderKeys.h"
#include "group/GroupImpl.h"
#include "http/HTTPRequestQueue.h"
#include "library/LibraryImpl.h"
#include "library/TrackedBatchQueue.h"
#include "manager/SharedData.h"
#include "records/BackEndGroupInfo.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/Group.h>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

// Lower bound for a group placed before the first of its classifier, where no neighbour supplies
// one. It is a bound for the new key, not a key handed out.
constexpr char kLowestGroupKey[] = "aaa";
// Starting point when the classifier has no top-level group yet: the first key is made to follow
// "k" by the same path as a key that follows an existing group.
constexpr char kFirstGroupBase[] = "k";
constexpr char kGroupsCollection[] = "groups";

// Turns a returned error into an exception, so that key making and group making can be chained in
// the workers and end in a single catch.
template <class T>
T valueOrThrow(ValueOrError<T> result) {
    throwIfError(result);
    return std::move(result).value();
}

// Null stays null and means that no position was given, so the new groups go to the end.
std::shared_ptr<GroupInternal> internalGroup(const std::shared_ptr<const orvexLumoLib::Group>& group) {
    return group ? std::const_pointer_cast<GroupInternal>(group->sharedSelf()) : nullptr;
}

} // namespace

// --- Public operations
// ---------------------------------------------------------------------------------------

ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
LibraryInternal::addGroup(const char* name, const char* classifier,
                          const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup,
                          ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback) {
    return startAsyncOperation<std::shared_ptr<orvexLumoLib::Group>>(
        *this, callback, [&](const auto& promise) {
            // Name and classifier are checked here, before the work is posted. A null classifier
            // is treated like an empty one, and classifierOrDefault settles what is used.
            TRunOnMainTQ(this, &LibraryInternal::_tryAddingGroup, promise, checkedName(name),
                         classifierOrDefault(classifier ? classifier : ""), beforeGroup, callback);
        });
}

ResultFuture<LibraryInternal::Groups>
LibraryInternal::addGroups(const std::vector<const char*>& names, const char* classifier,
                           const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup,
                           ResultCallback<Groups> callback) {
    // Thrown straight at the caller, before a future exists, unlike a bad name in the loop below,
    // which is met inside the operation.
    if (names.empty()) {
        throw createErrorWithMessage(kErrorInvalidArgument, "expect non empty container", nullptr);
    }
    return startAsyncOperation<Groups>(*this, callback, [&](const SharedResultPromise<Groups>& promise) {
        // All names are checked before anything is posted, so with two good names and a bad third
        // no group is made at all.
        std::vector<std::string> checked;
        checked.reserve(names.size());
        for (const char* name : names) {
            checked.push_back(checkedName(name));
        }
        TRunOnMainTQ(this, &LibraryInternal::_tryAddingGroups, promise, std::move(checked),
                     classifierOrDefault(classifier ? classifier : ""), beforeGroup, callback);
    });
}

// --- Keys
// ---------------------------------------------------------------------------------------------------

std::vector<std::string>
LibraryInternal::_newGroupKeys(const std::string& classifier,
                               const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup,
                               uint64_t count) {
    // New groups are top-level: their neighbours are the top-level groups of the classifier.
    InternalGroups siblings;
    // A group nested in another one may carry the same classifier, but its key orders it among its
    // own siblings and says nothing about the top level. The code below takes neighbours and the
    // last entry as bounds, so it relies on the list being in key order.
    for (const auto& group : _groupsWithClassifier(classifier)) {
        if (!group->_parent()) {
            siblings.push_back(group);
        }
    }
    // The index operator makes an empty set for a classifier not seen before, so the tests below
    // need no special case.
    const auto& reserved = reservedGroupKeys[classifier];
    std::string lower;
    std::string upper;
    // With a given group the new keys must fall into the gap just before it; without one they only
    // have to follow the last key.
    if (auto before = internalGroup(beforeGroup)) {
        before->_ensureUsable();
        checkIsChildOf(*before, _sharedSelf());
        // Keys are compared within one classifier only, so a group of another one cannot mark a
        // position.
        if (before->_classifier() != classifier) {
            throw predefinedError(kErrorDifferentClassifiers);
        }
        // A nested group passes the checks above when its classifier matches, but it is not among
        // the top-level siblings and so is refused here.
        auto position = std::find(siblings.begin(), siblings.end(), before);
        if (position == siblings.end()) {
            throw predefinedError(kErrorNotAChild);
        }
        // With siblings "b", "f", "m" and the place before "m", the gap runs from "f" to "m";
        // before "b" it runs from "aaa" to "b".
        upper = before->_order();
        lower = position == siblings.begin() ? kLowestGroupKey : (*std::prev(position))->_order();
        // Raises the lower bound to the greatest held key inside the gap. With the gap "f" to "m"
        // and "h" and "p" held, lower becomes "h" and "p" is ignored, so a second addition before
        // the same group lands after the first.
        for (const auto& key : reserved) {
            if (key > lower && key < upper) {
                lower = key;
            }
        }
    } else {
        // With "m" as the last sibling and "p" held by an addition in flight, the new key follows
        // "p"; with nothing held it follows "m".
        lower = siblings.empty() ? kFirstGroupBase : siblings.back()->_order();
        if (!reserved.empty() && *reserved.rbegin() > lower) {
            lower = *reserved.rbegin();
        }
        // At the end there is no upper bound, so a single key is made from the lower one alone.
        // Several keys fall through to generateOrderKeys with upper left empty.
        if (count == 1) {
            return {valueOrThrow(orderKeyAfter(lower, 0))};
        }
    }
    if (count == 1) {
        return {valueOrThrow(orderKeyBetween(lower, upper))};
    }
    return valueOrThrow(generateOrderKeys(lower, upper, count));
}

// --- Workers
// --------------------------------------------------------------------------------------------------

void LibraryInternal::_tryAddingGroup(SharedResultPromise<std::shared_ptr<orvexLumoLib::Group>> promise,
                                      std::string name, std::string classifier,
                                      std::shared_ptr<const orvexLumoLib::Group> beforeGroup,
                                      Completion<std::shared_ptr<orvexLumoLib::Group>> completion) {
    using Result = ValueOrError<std::shared_ptr<orvexLumoLib::Group>>;
    try {
        _ensureUsable();
        _checkNotReadOnly();
        // Key choice and reservation happen in one run on the main queue, so no other addition can
        // pick a key in between.
        const std::string key = _newGroupKeys(classifier, beforeGroup, 1).front();
        auto group =
            valueOrThrow(GroupImpl::create(sharedData, name.c_str(), key.c_str(), classifier.c_str()));
        // Outside a batch the group joins the tree only with the service's answer; its key is held
        // until then.
        const bool holdsKey = !_isBatchingChanges();
        // Reserved only after the group was made, so a failure in create leaves no key behind, and
        // before the request is sent, so the next addition already sees it. In a batch the group
        // itself enters the tree at once and its key counts there.
        if (holdsKey) {
            reservedGroupKeys[classifier].insert(key);
        }
        auto self = _sharedSelf();
        // In a batch this completion runs inside the call, before addGroupToBackEnd returns;
        // otherwise it runs when the service has answered or the request has failed.
        addGroupToBackEnd(group, [self, promise, completion, group, classifier, key,
                                  holdsKey](const ValueOrError<std::shared_ptr<GroupInternal>>& result) {
            if (holdsKey) {
                // The key is released on success and failure alike. After a success the group
                // joins the tree a few lines on, in the same run, so its key is never unguarded.
                // Erasing through the iterator removes one entry and does nothing if the key is
                // gone.
                auto& reserved = self->reservedGroupKeys[classifier];
                if (auto held = reserved.find(key); held != reserved.end()) {
                    reserved.erase(held);
                }
            }
            if (!result.isValid()) {
                self->notifyValueOrError<std::shared_ptr<orvexLumoLib::Group>>(promise, completion,
                                                                               Result(result.error()));
                return;
            }
            self->_addOrUpdateGroup(group, false);
            self->_invalidateOrderedNodesCache();
            // The tree may hold another object under this id than the one made here. The caller
            // gets the held one, so that later changes in the tree show in it, and the made one
            // only if the lookup finds nothing.
            auto held = self->_group(group->_storedId());
            self->notifyValue<std::shared_ptr<orvexLumoLib::Group>>(promise, completion, held ? held : group);
        });
    } catch (...) {
        notifyError<std::shared_ptr<orvexLumoLib::Group>>(promise, completion,
                                                          Detail::errorOfCurrentException());
    }
}

void LibraryInternal::_tryAddingGroups(SharedResultPromise<Groups> promise, std::vector<std::string> names,
                                       std::string classifier,
                                       std::shared_ptr<const orvexLumoLib::Group> beforeGroup,
                                       Completion<Groups> completion) {
    InternalGroups made;
    try {
        _ensureUsable();
        _checkNotReadOnly();
        // The keys for all names are made in one call and fill one gap, and names[i] takes
        // keys[i]. Keys and groups are complete before the batch opens, so an error up to here
        // leaves no batch to close.
        const auto keys = _newGroupKeys(classifier, beforeGroup, names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            made.push_back(valueOrThrow(
                GroupImpl::create(sharedData, names[i].c_str(), keys[i].c_str(), classifier.c_str())));
        }
        // The returned error is thrown so that it takes the same way out as the checks above.
        if (auto error = _beginChanges()) {
            throw error;
        }
    } catch (...) {
        notifyError<Groups>(promise, std::move(completion), Detail::errorOfCurrentException());
        return;
    }
    auto self = _sharedSelf();
    try {
        // With the batch open, each completion runs within its call, so a group is in the tree
        // before the next one is sent. A refusal by the service comes later and is noted with the
        // batch, not here.
        for (const auto& group : made) {
            addGroupToBackEnd(group,
                              [self, group](const ValueOrError<std::shared_ptr<GroupInternal>>& result) {
                                  if (result.isValid()) {
                                      self->_addOrUpdateGroup(group, false);
                                      self->_invalidateOrderedNodesCache();
                                  }
                              });
        }
    } catch (...) {
        // The batch this call opened must not stay open with what it collected; a batch the caller had
        // opened is left to the caller.
        const auto error = Detail::errorOfCurrentException();
        // A depth above 1 means that a batch was open before this call, so only the level added
        // here is closed. At depth 1 the batch belongs to this call and is discarded. Both get a
        // null promise and an empty completion, as the caller is told once, by notifyError below.
        if (changeDepth > 1) {
            _endChanges<Groups>(nullptr, {}, Groups(), Groups());
        } else {
            _discardChanges<Groups>(nullptr, {}, Groups());
        }
        notifyError<Groups>(promise, std::move(completion), error);
        return;
    }
    const Groups groups(made.begin(), made.end());
    // The promise is handed on with the batch instead of being completed here, so the call's
    // outcome is left to the batch's end.
    _endChanges<Groups>(promise, std::move(completion), groups, groups);
}

// --- Back-end hook
// ------------------------------------------------------------------------------------------

void LibraryImpl::addGroupToBackEnd(const std::shared_ptr<GroupInternal>& group,
                                    Completion<std::shared_ptr<GroupInternal>> completion) {
    using Result = ValueOrError<std::shared_ptr<GroupInternal>>;
    // Read once and kept in the closures: by the time the answer comes the batch may be over, and
    // the answer must still be treated as one of a batch.
    const bool inBatch = _isBatchingChanges();
    // Fetched while the batch is current, so that a late failure is noted with the batch the group
    // was sent in.
    const auto refusals = _batchRefusals();
    // The group needs an id to enter the tree before the service has given it one, so it gets a
    // provisional id. The completion is used up here, which is why process returns without calling
    // it for a batch.
    if (inBatch) {
        group->_setId(_idForCreatedNode());
        completion(Result(group));
    }
    auto process = [self = shared_from_this(), group, inBatch, refusals,
                    completion](const RapidJsonOrError& answer) {
        // A failed answer skips the parsing and leaves the group unchanged; an exception from the
        // parsing becomes the same kind of failure, so one path below handles both.
        ErrorPtr failure = answer.error();
        if (!failure) {
            try {
                const auto record = BackEndGroupInfo::createFromJson(answer.value());
                // A service answering two creations with one id: the group that holds it stays the
                // first caller's, and this one is not made.
                if (auto held = self->_group(record.id()); held && held != group) {
                    throw createErrorWithMessage(kErrorUnexpectedHTTPResponse,
                                                 "The service answered a new group with the id of another",
                                                 nullptr);
                }
                group->updateFromBackEndInfo(record, self->readOnly);
                // A record the group cannot take leaves it without the service's id.
                if (record.id().empty() || group->_storedId() != record.id() || !group->knownAtBackEnd) {
                    throw predefinedError(kErrorJsonParseFailed);
                }
            } catch (...) {
                failure = Detail::errorOfCurrentException();
            }
        }
        // A success needs nothing more in a batch: the group is in the tree already and has just
        // taken over the service's record.
        if (inBatch) {
            if (failure) {
                // An answer the group cannot take fails the batch like a refusal. The group was in the
                // tree from the start of the batch; it leaves it, told to listeners unless the batch was
                // discarded.
                if (refusals) {
                    refusals->note(failure);
                }
                self->_removeGroupsFromTree({group}, false, false, failure->code() != kErrorChangesDiscarded);
            }
            return;
        }
        completion(failure ? Result(failure) : Result(group));
    };
    auto handler = [self = shared_from_this(), process](RapidJsonOrError answer) {
        // If the main queue takes no more work, process runs right here with an error answer. The
        // completion is then still called, and outside a batch this releases the held key.
        if (!self->_postOnMainQueue([process, answer] { process(answer); })) {
            process(RapidJsonOrError(RapidJsonOrErrorImpl::fromError(predefinedError(kErrorManagerShut))));
        }
    };
    // The JSON is made now, so in a batch it is written after the provisional id was set, and
    // later changes to the group do not reach this request.
    _requestQueue()->addRequest(
        HTTPRequestData::makePost(kGroupsCollection, group->toJson(), std::move(handler)), true);
}

} // namespace _orvexLumoLib
