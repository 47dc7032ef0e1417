// Moving elements and groups into a group, and taking them out of it. Moved nodes get fresh order keys
// between two neighbouring children, so that no other child is touched. Every change goes to the
// service through the library's order hooks; outside a change batch the tree takes it only once the
// service agreed.

#include "element/AsyncOperation.h"
#include "element/ElementInternal.h"
#include "foundation/OrderKeys.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <set>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

namespace {

// Lower bound when no child stands before the insertion point. With a first child keyed "f", a
// node placed before it gets a key between "aaa" and "f".
constexpr char kLowestKey[] = "aaa";
// Lower bound when there is no sibling to follow. It sits well above "aaa", so nodes can later be
// placed before the ones keyed from here.
constexpr char kFirstElementKey[] = "k";

// Turns a failed result into an exception, so that the workers' catch blocks deal with key errors
// and failed checks alike. The result is taken by value so that its content can be moved out.
template <class T>
T valueOrThrow(ValueOrError<T> result) {
    throwIfError(result);
    return std::move(result).value();
}

// Makes `count` keys between the two bounds, one for each moved node. Callers pair them with their
// nodes by index and pass an empty `upper` when no child limits the range from above. A failure of
// the generator leaves as an exception.
std::vector<std::string> freshKeys(const std::string& lower, const std::string& upper, std::size_t count) {
    return valueOrThrow(generateOrderKeys(lower, upper, count));
}

// An ordered node as the group or the element it is; code 2 for a null node or one of neither kind.
struct NodeParts {
    // partsOf sets exactly one of the two pointers, so a caller that finds `group` null may use
    // `element` without a further test.
    std::shared_ptr<GroupInternal> group;
    std::shared_ptr<ElementInternal> element;
};

// Asks the node for its kind and then for the matching object, and both must agree: a node that
// calls itself a group but hands out null falls through to the element test and from there to the
// error. moveOrderedNodes also calls this for the check alone and drops the result.
NodeParts partsOf(const std::shared_ptr<orvexLumoLib::OrderedNode>& node) {
    if (node && node->isGroup()) {
        if (auto group = node->asGroup()) {
            return {group->sharedSelf(), nullptr};
        }
    }
    if (node && node->isElement()) {
        if (auto element = node->asElement()) {
            return {nullptr, element->sharedFromThis()};
        }
    }
    throw predefinedError(kErrorInvalidArgument);
}

// The checks every moved or removed node passes: codes 16 and 3, then 10 for a node of another library.
template <class Node>
void checkMovable(const Node& node, const std::shared_ptr<const LibraryInternal>& library) {
    // State is checked before ownership, so a node that fails both answers with 16 or 3 and not
    // with 10.
    node._ensureUsable();
    checkIsChildOf(node, library);
}

// The step that follows the service's answer: a failure is the operation's own error; after a success
// `apply` stores the new keys on the main queue, the library's ordered lists are dropped, and the
// operation answers true.
template <class Apply>
void finishChange(const std::shared_ptr<GroupInternal>& group,
                  const std::shared_ptr<LibraryInternal>& library, const SharedResultPromise<bool>& promise,
                  const Completion<bool>& callback, const ValueOrError<bool>& result, Apply apply) {
    // A refused change leaves the tree as it was, so the answer can be given on whatever thread
    // brought the result.
    if (!result.isValid()) {
        group->notifyError<bool>(promise, callback, result.error());
        return;
    }
    // Everything is captured by value because the step may run in a later task, after this
    // function and its arguments are gone. The shared pointers keep the group and the library
    // alive until then.
    auto step = [group, library, promise, callback, apply] {
        ErrorPtr failure;
        try {
            // An exception from `apply` is kept rather than passed on, so that the lists are still
            // dropped and the promise is still answered.
            apply();
        } catch (...) {
            failure = Detail::errorOfCurrentException();
        }
        // Runs after a failure too, since `apply` may have stored some keys before it threw. It
        // comes before the notification, so that a callback which asks for the children does not
        // get the list built from the old keys.
        library->_invalidateOrderedNodesCache();
        if (failure) {
            group->notifyError<bool>(promise, callback, failure);
        } else {
            group->notifyValue<bool>(promise, callback, true);
        }
    };
    // Already on the main queue, the step runs in place and the tree is up to date before this
    // returns. From any other queue it is posted. If the post is refused the step will never run,
    // so the promise is answered here instead of staying open.
    if (currentTaskQueueId == kMainTaskQueueId) {
        step();
    } else if (!group->_postOnMainQueue(step)) {
        group->notifyError<bool>(promise, callback, predefinedError(kErrorNone));
    }
}

// The start of every worker: codes 16 and 3 for the group, 2 for no nodes or a group in no library.
std::shared_ptr<LibraryInternal> usableLibrary(GroupInternal& group, std::size_t nodeCount) {
    // Must run on the main queue, because it reads the owning library.
    group._ensureUsable();
    auto library = group._library();
    // removeElements and removeOrderedNodes do not test for an empty list themselves, so this is
    // where they get their code 2.
    if (nodeCount == 0 || !library) {
        throw predefinedError(kErrorInvalidArgument);
    }
    return library;
}

// The completion of the library's ordered-node hook: once the service agreed, `apply` stores the key of
// each node.
template <class Apply>
LibraryInternal::OrderedNodesOrderCompletion
finishOrderedNodes(const std::shared_ptr<GroupInternal>& group,
                   const std::shared_ptr<LibraryInternal>& library, const SharedResultPromise<bool>& promise,
                   const Completion<bool>& callback, Apply apply) {
    // The hook hands back the nodes, the keys, the group and a flag. The group and the flag are
    // ignored here, as `apply` already carries the group it works on.
    return [group, library, promise, callback,
            apply](const OrderedNodeList& changed, const std::vector<std::string>& keys,
                   const std::shared_ptr<const GroupInternal>&, bool, const ValueOrError<bool>& result) {
        // `changed` and `keys` arrive as references and are copied, because the step may be posted
        // and run after the hook has returned.
        finishChange(group, library, promise, callback, result, [changed, keys, apply] {
            // Key i belongs to node i, so `keys` needs at least as many entries as `changed`. If
            // one node throws, those before it keep their new keys and the operation answers with
            // the error.
            for (std::size_t i = 0; i < changed.size(); ++i) {
                apply(partsOf(changed[i]), keys[i]);
            }
        });
    };
}

std::shared_ptr<LibraryInternal> libraryOrInvalidArgument(GroupInternal& group) {
    // The typed member pointer picks the non-const _library. The bare name has two overloads and
    // could not be deduced as a template argument.
    std::shared_ptr<LibraryInternal> (GroupInternal::*worker)() = &GroupInternal::_library;
    // The library pointer is main-queue state, and this function is called from the thread that
    // started the operation, so the read is handed over to that queue.
    auto library = TReturnOnMainTQ(&group, worker);
    if (!library) {
        throw predefinedError(kErrorInvalidArgument);
    }
    return library;
}

} // namespace

// --- Moving elements
// ----------------------------------------------------------------------------------------

orvexLumoLib::ResultFuture<bool>
GroupInternal::moveElements(const std::vector<std::shared_ptr<orvexLumoLib::Element>>& elements,
                            const std::shared_ptr<const orvexLumoLib::Element>& reference,
                            orvexLumoLib::ResultCallback<bool> callback) {
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        if (elements.empty()) {
            throw predefinedError(kErrorInvalidArgument);
        }
        // A null reference stays null all the way down and means "after the last element".
        std::shared_ptr<const ElementInternal> before = reference ? reference->sharedFromThis() : nullptr;
        // Posted before this call returns: the worker runs ahead of a batch end the caller asks for
        // next, and no thread waits for the element list.
        TRunOnMainTQ(this, &GroupInternal::_moveElementsOnceListed, promise, toInternalElements(elements),
                     before, callback);
    });
}

void GroupInternal::_moveElementsOnceListed(SharedResultPromise<bool> promise, ElementInternalList elements,
                                            std::shared_ptr<const ElementInternal> reference,
                                            Completion<bool> callback) {
    try {
        // Checked before the list is asked for, so that an unusable group or an empty request
        // fails without loading anything.
        auto library = usableLibrary(*this, elements.size());
        // The completion may run later, so it holds its own copies of the request and a pointer
        // that keeps the group alive.
        library->_whenElementsLoaded(
            [self = _sharedSelf(), library, promise, elements, reference, callback](const ErrorPtr& error) {
                if (error) {
                    self->notifyError<bool>(promise, callback, error);
                    return;
                }
                // The list is read inside the completion, since only then is it known to be
                // loaded.
                self->_tryMovingElements(promise, elements, toInternalElements(library->_listedElements()),
                                         reference, callback);
            });
    } catch (...) {
        notifyError<bool>(promise, callback, Detail::errorOfCurrentException());
    }
}

// Finds the two keys that enclose the insertion point, makes one fresh key per element between
// them and sends these to the service. Nothing in the tree changes before the service's answer
// reaches finishChange.
void GroupInternal::_tryMovingElements(SharedResultPromise<bool> promise, ElementInternalList elements,
                                       ElementInternalList libraryElements,
                                       std::shared_ptr<const ElementInternal> reference,
                                       Completion<bool> callback) {
    try {
        // The checks of _moveElementsOnceListed are made again, because the group may have been
        // deleted or detached while the elements were loading.
        auto library = usableLibrary(*this, elements.size());
        auto self = _sharedSelf();
        // Every element is checked before a key is made or sent, so one unusable element refuses
        // the whole move.
        for (const auto& element : elements) {
            checkMovable(*element, library);
        }
        if (reference) {
            checkMovable(*reference, library);
            // A single element placed before itself is already where it should be, so the answer
            // is true without a request.
            if (elements.size() == 1 && elements.front() == reference) {
                notifyValue<bool>(promise, callback, true);
                return;
            }
        }
        auto groupElements = _orderedElements(libraryElements);
        std::string lower;
        std::string upper;
        if (reference) {
            // An empty key means that the reference is not in this group, so there is no place
            // before it.
            upper = reference->_order(self);
            if (upper.empty()) {
                throw predefinedError(kErrorNotAChild);
            }
            auto position = std::find(groupElements.begin(), groupElements.end(), reference);
            // With children keyed "f", "m" and "t" and the "m" one as reference, the bounds are
            // "f" and "m"; with the "f" one they are "aaa" and "f". Moved elements already in the
            // group still count as neighbours under their old keys.
            lower = position == groupElements.begin() ? kLowestKey : (*std::prev(position))->_order(self);
        } else {
            // Appending starts from the last child's key: after "f" and "m", `lower` is "m" and
            // `upper` is a key derived from it. In an empty group `lower` is "k".
            lower = groupElements.empty() ? kFirstElementKey : groupElements.back()->_order(self);
            upper = valueOrThrow(orderKeyAfter(lower, 0));
        }
        auto orders = freshKeys(lower, upper, elements.size());
        library->updateElementsOrderWithinGroupAtBackEnd(
            elements, orders, self,
            [self, library, promise, callback, elements, orders](const ValueOrError<bool>& result) {
                // The element and key lists are copied again into the inner step, which may
                // outlive this completion.
                finishChange(self, library, promise, callback, result, [self, elements, orders] {
                    for (std::size_t i = 0; i < elements.size(); ++i) {
                        elements[i]->_updateOrder(self, orders[i], true);
                    }
                });
            });
    } catch (...) {
        notifyError<bool>(promise, callback, Detail::errorOfCurrentException());
    }
}

// --- Moving ordered nodes
// ------------------------------------------------------------------------------------

orvexLumoLib::ResultFuture<bool>
GroupInternal::moveOrderedNodes(OrderedNodeList nodes,
                                const std::shared_ptr<const orvexLumoLib::OrderedNode>& reference,
                                orvexLumoLib::ResultCallback<bool> callback) {
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        if (nodes.empty()) {
            throw predefinedError(kErrorInvalidArgument);
        }
        // Only validates: a null node is refused here, before any work reaches the main queue.
        for (const auto& node : nodes) {
            partsOf(node);
        }
        auto library = libraryOrInvalidArgument(*this);
        auto self = _sharedSelf();
        if (reference) {
            // The usable and ownership checks read state that belongs to the main queue, while
            // this code runs on the caller's thread.
            executeTask(sharedData->mainQueue, [&] {
                // partsOf takes a non-const node, but the reference is only checked here and not
                // altered, so casting the const away changes nothing for the caller.
                auto parts = partsOf(std::const_pointer_cast<orvexLumoLib::OrderedNode>(reference));
                if (parts.group) {
                    checkMovable(*parts.group, library);
                } else {
                    checkMovable(*parts.element, library);
                }
            });
            // The node needs no check of its own here, since as the reference it has just passed
            // the same ones.
            if (nodes.size() == 1 && nodes.front().get() == reference.get()) {
                notifyValue<bool>(promise, callback, true);
                return;
            }
        }
        // The children may have to be fetched first, so the rest of the move goes on in this
        // callback, with its own copies of the nodes and the reference.
        orderedNodes(
            [self, promise, nodes, reference, callback](const ValueOrError<OrderedNodeList>& childNodes) {
                if (!childNodes.isValid()) {
                    self->notifyError<bool>(promise, callback, childNodes.error());
                    return;
                }
                // The bounds are read on the main queue, where the children's keys live.
                TRunOnMainTQ(self.get(), &GroupInternal::_moveOrderedNodesAmong, promise, nodes, reference,
                             childNodes.value(), callback);
            });
    });
}

// Works out the bounds from `siblings`, which must be in group order, as the last entry and the
// neighbour before the reference are taken by position. For siblings keyed "c", "h" and "p" and
// the "p" one as reference, the keys fall between "h" and "p".
void GroupInternal::_moveOrderedNodesAmong(SharedResultPromise<bool> promise, OrderedNodeList nodes,
                                           std::shared_ptr<const orvexLumoLib::OrderedNode> reference,
                                           OrderedNodeList siblings, Completion<bool> callback) {
    try {
        auto self = _sharedSelf();
        // These defaults stand for an empty group without a reference: keys from "aaa" on with no
        // upper bound. _tryMovingElements starts an empty group from "k" instead.
        std::string lower = kLowestKey;
        std::string upper;
        if (!reference) {
            if (!siblings.empty()) {
                lower = orderOfNodeInGroup(*siblings.back(), self);
                upper = valueOrThrow(orderKeyAfter(lower, 0));
            }
        } else {
            auto position = std::find_if(siblings.begin(), siblings.end(),
                                         [&](const auto& child) { return child.get() == reference.get(); });
            // A reference outside this group holds no key in it, whatever its own order.
            if (position == siblings.end()) {
                throw predefinedError(kErrorNotAChild);
            }
            // For a group this is its own order, for an element its key in this group. The fresh
            // keys must stay below it.
            upper = orderOfNodeInGroup(**position, self);
            if (upper.empty()) {
                throw predefinedError(kErrorNotAChild);
            }
            // When the reference is the first child, `lower` stays at "aaa".
            if (position != siblings.begin()) {
                lower = orderOfNodeInGroup(**std::prev(position), self);
            }
        }
        auto orders = freshKeys(lower, upper, nodes.size());
        // The worker catches failures of its own checks and request, so the catch below serves the
        // steps before this line, while `promise` and `callback` have not been moved from.
        _tryMovingOrderedNodes(std::move(promise), std::move(nodes), std::move(orders), std::move(callback));
    } catch (...) {
        notifyError<bool>(promise, callback, Detail::errorOfCurrentException());
    }
}

// Takes keys that are already made, `orders[i]` for `nodes[i]`, checks every node and sends them
// all in one request, so that a single bad node stops the whole move.
void GroupInternal::_tryMovingOrderedNodes(SharedResultPromise<bool> promise, OrderedNodeList nodes,
                                           std::vector<std::string> orders, Completion<bool> callback) {
    try {
        auto library = usableLibrary(*this, nodes.size());
        auto self = _sharedSelf();
        for (const auto& node : nodes) {
            auto parts = partsOf(node);
            if (parts.group) {
                checkMovable(*parts.group, library);
                // A group under itself, or under one of its own descendants, would make the parent chain
                // a loop.
                if (parts.group == self || isAncestorGroup(self, parts.group)) {
                    throw predefinedError(kErrorInvalidArgument);
                }
            } else {
                checkMovable(*parts.element, library);
            }
        }
        // The flag is false for nodes that come into the group and true in
        // _tryRemovingOrderedNodes, where they leave it.
        library->updateOrderedNodesOrderWithinGroupAtBackEnd(
            nodes, orders, self, false,
            finishOrderedNodes(self, library, promise, callback,
                               [self](const NodeParts& parts, const std::string& key) {
                                   if (parts.group) {
                                       // A group has a single order and a single parent id, so
                                       // storing both takes it out of its former parent. An
                                       // element instead gets a key that counts for this group
                                       // only.
                                       parts.group->_setOrderValue(key);
                                       parts.group->_setParent(std::shared_ptr<const GroupInternal>(self));
                                   } else {
                                       parts.element->_updateOrder(self, key, true);
                                   }
                               }));
    } catch (...) {
        notifyError<bool>(promise, callback, Detail::errorOfCurrentException());
    }
}

// --- Removing
// ------------------------------------------------------------------------------------------------

orvexLumoLib::ResultFuture<bool>
GroupInternal::removeElements(const std::vector<std::shared_ptr<orvexLumoLib::Element>>& elements,
                              orvexLumoLib::ResultCallback<bool> callback) {
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        // toInternalElements runs here, before the task is posted, so a null element is refused at
        // once. An empty list passes and is refused by the worker.
        TRunOnMainTQ(this, &GroupInternal::_tryRemovingElements, promise, toInternalElements(elements),
                     callback);
    });
}

void GroupInternal::_tryRemovingElements(SharedResultPromise<bool> promise, ElementInternalList elements,
                                         Completion<bool> callback) {
    try {
        auto library = usableLibrary(*this, elements.size());
        auto self = _sharedSelf();
        for (const auto& element : elements) {
            checkMovable(*element, library);
        }
        // One empty key per element: an element without a key for a group is not in that group, so
        // this is how the service is told that it leaves.
        std::vector<std::string> orders(elements.size());
        library->updateElementsOrderWithinGroupAtBackEnd(
            elements, orders, self,
            [self, library, promise, callback, elements](const ValueOrError<bool>& result) {
                finishChange(self, library, promise, callback, result, [self, elements] {
                    for (const auto& element : elements) {
                        // The keys go from the tree only now, so after a refusal by the service
                        // the elements are still in the group.
                        element->_removeFromGroup(self);
                    }
                });
            });
    } catch (...) {
        notifyError<bool>(promise, callback, Detail::errorOfCurrentException());
    }
}

orvexLumoLib::ResultFuture<bool>
GroupInternal::removeOrderedNodes(OrderedNodeList nodes, orvexLumoLib::ResultCallback<bool> callback) {
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        // The nodes are passed on unchecked; a null one is refused by partsOf in the worker.
        TRunOnMainTQ(this, &GroupInternal::_tryRemovingOrderedNodes, promise, nodes, callback);
    });
}

void GroupInternal::_tryRemovingOrderedNodes(SharedResultPromise<bool> promise, OrderedNodeList nodes,
                                             Completion<bool> callback) {
    try {
        auto library = usableLibrary(*this, nodes.size());
        auto self = _sharedSelf();
        // Child groups go to the top level of their own classifier, after the groups already there.
        auto siblings = library->_groupsWithClassifier(groupClassifier);
        // A key is made for every node, elements included, so that the indexes of `orders` and
        // `nodes` stay in step. The last sibling's order is taken as the highest one.
        auto orders =
            freshKeys(siblings.empty() ? kFirstElementKey : siblings.back()->_order(), "", nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            auto parts = partsOf(nodes[i]);
            if (parts.group) {
                checkMovable(*parts.group, library);
                // Only direct children can be taken out. The comparison uses storedId because
                // _id() is empty for a group the service does not know yet, and an empty id would
                // match the parent id of every top-level group.
                if (parts.group->parentGroupId != storedId) {
                    throw predefinedError(kErrorInvalidArgument);
                }
            } else {
                checkMovable(*parts.element, library);
                // An element is a child only while it holds a key for this group.
                if (parts.element->_order(self).empty()) {
                    throw predefinedError(kErrorInvalidArgument);
                }
                // Elements leave with an empty key, groups keep their fresh one: for a group, an
                // element and a group, the first and third keys stay and the second becomes "".
                orders[i].clear();
            }
        }
        library->updateOrderedNodesOrderWithinGroupAtBackEnd(
            nodes, orders, self, true,
            finishOrderedNodes(self, library, promise, callback,
                               [self](const NodeParts& parts, const std::string& key) {
                                   if (parts.group) {
                                       parts.group->_setOrderValue(key);
                                       // The typed null selects the _setParent that takes a group,
                                       // beside the node's own one that the class also brings in,
                                       // and makes the child a top-level group.
                                       parts.group->_setParent(std::shared_ptr<const GroupInternal>());
                                   } else {
                                       parts.element->_removeFromGroup(self);
                                   }
                               }));
    } catch (...) {
        notifyError<bool>(promise, callback, Detail::errorOfCurrentException());
    }
}

// --- Ancestry
// ------------------------------------------------------------------------------------------------

bool isAncestorGroup(const std::shared_ptr<const GroupInternal>& group,
                     const std::shared_ptr<const GroupInternal>& candidate) {
    // Parents are stored as ids and can only be looked up through the library, so a detached group
    // has no ancestors to find.
    auto library = group->_library();
    if (!library) {
        return false;
    }
    // A chain that already loops must not keep this walk going for ever.
    std::set<const GroupInternal*> visited{group.get()};
    // Climbs one parent id at a time and stops when no group answers to the id or when a group
    // turns up twice. As `group` is in the set from the start, it is never reported as its own
    // ancestor, not even in a loop.
    for (auto parent = library->_group(group->parentGroupId); parent && visited.insert(parent.get()).second;
         parent = library->_group(parent->parentGroupId)) {
        if (parent == candidate) {
            return true;
        }
    }
    return false;
}

} // namespace _orvexLumoLib

// --- The public entry points
// ---------------------------------------------------------------------------------

namespace orvexLumoLib {

namespace {

// Without a group there is no callback queue to answer on: the callback hears of it before the call
// returns, on the calling thread.
ResultFuture<bool> answerWithoutGroup(const ResultCallback<bool>& callback) {
    // The same result goes to the future and to the callback, so a caller may use either one.
    ValueOrError<bool> result(_orvexLumoLib::predefinedError(_orvexLumoLib::kErrorInvalidArgument));
    std::promise<ValueOrError<bool>> promise;
    promise.set_value(result);
    if (callback) {
        callback(result);
    }
    // The value is already set, so the future is ready at once and stays valid after the local
    // promise is destroyed.
    return promise.get_future();
}

} // namespace

ResultFuture<bool> Group::moveElementsToGroup(const std::shared_ptr<Group>& group,
                                              const std::vector<std::shared_ptr<Element>>& elements,
                                              const std::shared_ptr<const Element>& reference,
                                              ResultCallback<bool> callback) {
    // Only the group is tested here, because the call goes through it. Elements, reference and
    // library are checked further down and answered through the returned future and the callback.
    if (!group) {
        return answerWithoutGroup(callback);
    }
    return group->sharedSelf()->moveElements(elements, reference, std::move(callback));
}

ResultFuture<bool> Group::moveOrderedNodesToGroup(const std::shared_ptr<Group>& group,
                                                  std::vector<std::shared_ptr<OrderedNode>> nodes,
                                                  const std::shared_ptr<const OrderedNode>& reference,
                                                  ResultCallback<bool> callback) {
    if (!group) {
        return answerWithoutGroup(callback);
    }
    // `nodes` is this function's own copy, so it can be moved on without touching the caller's
    // list.
    return group->sharedSelf()->moveOrderedNodes(std::move(nodes), reference, std::move(callback));
}

ResultFuture<bool> Group::removeElementsFromGroup(const std::shared_ptr<Group>& group,
                                                  const std::vector<std::shared_ptr<Element>>& elements,
                                                  ResultCallback<bool> callback) {
    if (!group) {
        return answerWithoutGroup(callback);
    }
    return group->sharedSelf()->removeElements(elements, std::move(callback));
}

ResultFuture<bool> Group::removeOrderedNodesFromGroup(const std::shared_ptr<Group>& group,
                                                      std::vector<std::shared_ptr<OrderedNode>> nodes,
                                                      ResultCallback<bool> callback) {
    if (!group) {
        return answerWithoutGroup(callback);
    }
    return group->sharedSelf()->removeOrderedNodes(std::move(nodes), std::move(callback));
}

} // namespace orvexLumoLib
