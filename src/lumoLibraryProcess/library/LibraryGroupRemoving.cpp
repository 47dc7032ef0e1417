// Removing groups, with or without their contents. The groups are marked at once and leave the tree
// when the service has agreed; inside a change batch they leave it at once and come back, whole, when
// the service refuses their removal.

#include "element/AsyncOperation.h"
#include "element/ElementInternal.h"
#include "element/NodeRequests.h"
#include "group/GroupInternal.h"
#include "http/HTTPRequestQueue.h"
#include "library/LibraryImpl.h"
#include "manager/SharedData.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/Group.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

constexpr char kGroupsCollection[] = "groups";

// The permanent flag reaches the service only together with the contents: removalQuery(false,
// true) gives an empty string, just as removalQuery(false, false) does.
std::string removalQuery(bool includeContents, bool permanent) {
    if (!includeContents) {
        return {};
    }
    return permanent ? "?include_contents=true&permanent=true" : "?include_contents=true";
}

// What a group held when its removal was collected into a change batch, to be given back when the
// service refuses the removal.
struct RemovedGroup {
    // Shared ownership keeps the library and the group alive until the service has answered, even
    // when the tree has let go of the group by then.
    std::shared_ptr<LibraryInternal> library;
    std::shared_ptr<GroupInternal> group;
    // The elements in the group and their order in it.
    std::vector<std::pair<std::shared_ptr<ElementInternal>, std::string>> members;
    // Decides how much restore() has to undo: with contents the elements themselves come back,
    // without them only their places in the group.
    bool includeContents;

    // Touches the tree and the deletion marks, so it has to run on the main queue;
    // removeGroupsFromBackEnd posts it there. The group goes back in first, then each element,
    // then the element's order in the group.
    void restore() const {
        library->_reinsertGroup(group);
        group->deleted = false;
        group->deletedAtBackEnd = false;
        for (const auto& [element, order] : members) {
            if (includeContents) {
                library->_reinsertElement(element);
                markElementDeleted(*element, false, false);
                // The id must leave the set of deleted children too, or the library would go on
                // counting a restored element as deleted. Erasing an id that is not there does
                // nothing.
                library->deletedChildIds.erase(element->_storedId());
            }
            element->groupOrders.setOrder(group, order);
        }
        // Lists built while the group was away do not show what has just come back. One call after
        // the loop is enough for all the members.
        library->_invalidateOrderedNodesCache();
    }
};

} // namespace

// Moves the work to the main queue. The promise behind the returned future and the callback travel
// together, so that _tryRemovingGroups answers both at once, through notifyValue or notifyError.
ResultFuture<bool> LibraryInternal::removeGroups(const Groups& groups, bool includeContents, bool permanent,
                                                 ResultCallback<bool> callback) {
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        TRunOnMainTQ(this, &LibraryInternal::_tryRemovingGroups, promise, groups, includeContents, permanent,
                     callback);
    });
}

// Appends the group after all its descendants. With B and C under A, in that order, and D under B,
// an empty list becomes D, B, C, A. If B was appended earlier, the list holds D, B already and A
// adds only C, A.
void LibraryInternal::_appendGroupWithDescendants(InternalGroups& list,
                                                  const std::shared_ptr<GroupInternal>& group) const {
    // A group given twice, or already taken in as a descendant of an earlier one, adds nothing:
    // its descendants were appended in the same walk.
    if (std::find(list.begin(), list.end(), group) != list.end()) {
        return;
    }
    // The parent links come from the service: walked without recursion, each group entered once, so
    // that a chain that comes back to itself (A under B under A) or a deep one ends.
    std::unordered_map<std::string, InternalGroups> childrenOf;
    // The empty classifier selects groups of every classifier, so that a child is found even when
    // its classifier differs from its parent's. They arrive in group order, which becomes the
    // order among siblings.
    for (const auto& child : _groupsWithClassifier(std::string())) {
        childrenOf[child->_parentIdRef()].push_back(child);
    }
    // Plain pointers suffice as keys, because the list, the children map and the caller's pointer
    // hold the groups for the whole walk.
    std::unordered_set<const GroupInternal*> entered;
    for (const auto& held : list) {
        entered.insert(held.get());
    }
    entered.insert(group.get());
    // Each group on the path and the next of its children to enter.
    std::vector<std::pair<std::shared_ptr<GroupInternal>, std::size_t>> path{{group, 0}};
    while (!path.empty()) {
        auto& [current, next] = path.back();
        const auto found = childrenOf.find(current->_storedId());
        if (found != childrenOf.end() && next < found->second.size()) {
            // The child is copied and the index advanced before anything is pushed: emplace_back
            // may move the path's storage, after which current and next must not be used. The next
            // turn of the loop binds them afresh.
            const auto child = found->second[next++];
            if (entered.insert(child.get()).second) {
                path.emplace_back(child, 0);
            }
            continue;
        }
        // Reached once the last child has been dealt with, which is what puts children before
        // their parent. The push has to come before the pop, since current lives in the entry
        // being popped.
        list.push_back(current);
        path.pop_back();
    }
}

// Checks the request as a whole and turns the public group pointers into internal ones, keeping
// their order and any repeats. An empty list or a null entry throws kErrorInvalidArgument. Nothing
// is changed here, so a throw leaves nothing to undo.
LibraryInternal::InternalGroups LibraryInternal::_groupsToChange(const Groups& groups) const {
    _ensureUsable();
    _checkNotReadOnly();
    if (groups.empty()) {
        throw predefinedError(kErrorInvalidArgument);
    }
    InternalGroups internal;
    for (const auto& group : groups) {
        if (!group) {
            throw predefinedError(kErrorInvalidArgument);
        }
        internal.push_back(group->sharedSelf());
    }
    return internal;
}

// Runs on the main queue: checks, marks, sends, and finishes when the answer comes. Errors thrown
// on the way do not leave this method; they are told to the promise and the completion.
void LibraryInternal::_tryRemovingGroups(SharedResultPromise<bool> promise, Groups groups,
                                         bool includeContents, bool permanent, Completion<bool> completion) {
    // The groups marked as being removed; a hook that throws leaves none of them so.
    InternalGroups marked;
    try {
        auto given = _groupsToChange(groups);
        auto self = _sharedSelf();
        // Every given group is checked before the first one is marked, so a single group of
        // another library refuses the whole call with no mark set.
        for (const auto& group : given) {
            group->_ensureUsable();
            checkIsChildOf(*group, self);
        }
        InternalGroups removed;
        if (includeContents) {
            for (const auto& group : given) {
                _appendGroupWithDescendants(removed, group);
            }
        } else {
            removed = std::move(given);
        }
        for (const auto& group : removed) {
            group->deletedAtBackEnd = true;
            group->removalUnderWay = true;
            marked.push_back(group);
        }
        // Read now and carried along, because the batch may have been closed by the time the
        // answer is handled.
        const bool inBatch = _isBatchingChanges();
        removeGroupsFromBackEnd(
            removed, includeContents, permanent,
            [self, promise, completion, removed, includeContents, inBatch](const ValueOrError<bool>& result) {
                // The result is captured by copy, as the reference handed in need not outlive the
                // call while this function waits for the main queue.
                auto finish = [self, promise, completion, removed, includeContents, inBatch, result] {
                    for (const auto& group : removed) {
                        group->removalUnderWay = false;
                    }
                    // A refusal takes back deletedAtBackEnd for the whole list, whichever group
                    // caused it. On success that mark stays set and only removalUnderWay is
                    // cleared.
                    if (!result.isValid()) {
                        for (const auto& group : removed) {
                            group->deletedAtBackEnd = false;
                        }
                        self->notifyError<bool>(promise, completion, result.error());
                        return;
                    }
                    // The groups leave the tree before success is told, so a completion that looks
                    // at the library no longer finds them there.
                    self->_removeGroupsFromTree(removed, includeContents, inBatch, false);
                    self->notifyValue<bool>(promise, completion, true);
                };
                self->_runOnMainQueue(finish, [self, promise, completion] {
                    self->notifyError<bool>(promise, completion, predefinedError(kErrorManagerShut));
                });
            });
    } catch (...) {
        // Only what was marked is put back; when a check threw, the list is still empty and the
        // loop does nothing.
        for (const auto& group : marked) {
            group->removalUnderWay = false;
            group->deletedAtBackEnd = false;
        }
        notifyError<bool>(promise, std::move(completion), Detail::errorOfCurrentException());
    }
}

// Adds one DELETE for each group in the order of the list, so descendants are asked for before
// their parent. The collecting function captures by reference and therefore has to run before this
// method returns.
void LibraryImpl::removeGroupsFromBackEnd(const InternalGroups& groups, bool includeContents, bool permanent,
                                          Completion<bool> completion) {
    auto self = shared_from_this();
    _sendTogether(
        [&](HTTPRequestQueue& queue, bool inBatch) {
            for (const auto& group : groups) {
                HTTPRequestQueue::Handler handler;
                // Inside a batch the completion answers true at once and the groups leave the tree
                // before the service has seen the request, so their members must be noted now.
                // Outside a batch the handler stays empty: the groups leave only after the service
                // has agreed.
                if (inBatch) {
                    RemovedGroup removed{self, group, {}, includeContents};
                    for (const auto& [id, element] : children) {
                        // An empty order means that the element is not in this group.
                        if (const auto& order = element->groupOrders.order(group); !order.empty()) {
                            removed.members.emplace_back(element, order);
                        }
                    }
                    handler = [self, removed](RapidJsonOrError answer) {
                        if (!answer.isValid()) {
                            // Each request has its own handler, so a refusal brings back only the
                            // group it was sent for.
                            self->_postOnMainQueue([removed] { removed.restore(); });
                        }
                    };
                }
                auto path = nodeResourcePath(kGroupsCollection, group->_storedId()) +
                            removalQuery(includeContents, permanent);
                queue.addRequest(HTTPRequestData::makeDelete(std::move(path), std::move(handler)), true);
            }
        },
        std::move(completion));
}

} // namespace _orvexLumoLib
