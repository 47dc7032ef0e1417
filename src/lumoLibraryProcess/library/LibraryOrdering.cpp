// Order keys at the service: the library's order hooks, through which groups move their elements and
// child groups, and the library's own reordering of groups. Each new key is one PUT on the node; the
// PUTs of one call travel together. Inside an open change batch the tree takes the keys at once and a
// refused PUT puts that node's previous state back.

#include "element/AsyncOperation.h"
#include "element/ElementInternal.h"
#include "element/JsonBodyWriters.h"
#include "element/NodeRequests.h"
#include "foundation/OrderKeys.h"
#include "group/GroupInternal.h"
#include "http/HTTPRequestQueue.h"
#include "library/LibraryImpl.h"
#include "manager/SharedData.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/Group.h>
#include <orvexLumoLib/OrderedNode.h>
#include <sstream>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

// These names choose the resource path of each PUT, so a group's id must go with the groups name
// and an element's with the elements name.
constexpr char kElementsCollection[] = "elements";
constexpr char kGroupsCollection[] = "groups";

// {"order":"<key>","parent_id":"<group>"}, or null for the top level.
std::string childGroupOrderBody(const std::string& key, const GroupInternal* parent) {
    std::ostringstream body;
    body << '{';
    writeJsonStringMember(body, "order", key, true);
    if (parent) {
        writeJsonStringMember(body, "parent_id", parent->_storedId(), false);
    } else {
        // The literal brings its own comma because the order member always stands before it. The
        // null is unquoted, so the service receives a JSON null and not a string: key "k" at the
        // top level gives {"order":"k","parent_id":null}.
        body << R"(,"parent_id":null)";
    }
    body << '}';
    return body.str();
}

// The element's keys in the groups of the classifier, which one order request replaces together.
using ElementOrders = std::vector<std::pair<std::shared_ptr<GroupInternal>, std::string>>;

ElementOrders ordersInClassifier(const ElementInternal& element, const std::string& classifier) {
    // The pairs are copies, so the result stays a true picture of the earlier state when the
    // element's orders change later.
    ElementOrders orders;
    for (const auto& group : element.groupOrders.groups()) {
        if (group->_classifier() == classifier) {
            orders.emplace_back(group, element.groupOrders.order(group));
        }
    }
    return orders;
}

void restoreOrders(ElementInternal& element, const std::string& classifier, const ElementOrders& orders) {
    // The loop walks a copy of the current orders, so removing entries does not disturb it. All of
    // the classifier's entries go first: with A at "k1" before and A at "k3" and B at "k5" now, B
    // disappears and A returns to "k1". Other classifiers are not touched.
    for (const auto& [group, order] : ordersInClassifier(element, classifier)) {
        element.groupOrders.remove(group);
    }
    for (const auto& [group, order] : orders) {
        element.groupOrders.setOrder(group, order);
    }
}

// The element takes the key for the group, or leaves the group for an empty key. Code 24 for a
// read-only element, 2 for a key that is not one.
void applyElementOrder(ElementInternal& element, const std::shared_ptr<GroupInternal>& group,
                       const std::string& key) {
    // This check throws before anything is changed, so a read-only element keeps both its key and
    // its membership.
    element._checkNotReadOnly();
    if (key.empty()) {
        element._removeFromGroup(group);
    } else {
        element._updateOrder(group, key, true);
    }
}

// A PUT whose refusal calls `restore` on the main queue.
HTTPRequestQueue::Handler restoringHandler(const std::shared_ptr<LibraryInternal>& library,
                                           std::function<void()> restore) {
    // Success needs no action here. The library is captured by shared pointer because the answer
    // comes after the call that queued the request has returned.
    return [library, restore = std::move(restore)](RapidJsonOrError answer) {
        if (!answer.isValid()) {
            // Only the main queue changes the tree, so the restoring is posted there. The cached
            // lists are dropped after the old state is back, so that the next build reads the
            // restored keys.
            library->_postOnMainQueue([library, restore] {
                restore();
                library->_invalidateOrderedNodesCache();
            });
        }
    };
}

// One element's order request: into the queue, with a handler that gives the element its previous
// keys back when refused; inside a batch the element takes the key at once.
void queueElementOrder(HTTPRequestQueue& queue, const std::shared_ptr<LibraryInternal>& library,
                       const std::shared_ptr<ElementInternal>& element,
                       const std::shared_ptr<GroupInternal>& group, const std::string& key, bool inBatch) {
    const std::string classifier = group->_classifier();
    // The previous keys are read while the handler is built, before the element takes its new key
    // further down. The snapshot covers the whole classifier because one request replaces all of
    // those keys.
    auto handler =
        restoringHandler(library, [element, classifier, previous = ordersInClassifier(*element, classifier)] {
            restoreOrders(*element, classifier, previous);
        });
    queue.addRequest(HTTPRequestData::makePut(nodeResourcePath(kElementsCollection, element->_storedId()),
                                              element->_groupsBody(group, key), std::move(handler)),
                     true);
    // Outside a batch the element keeps its old key at this point. The step has to follow the
    // queueing, because the snapshot and the request body are both taken from the element as it
    // was.
    if (inBatch) {
        applyElementOrder(*element, group, key);
    }
}

} // namespace

// --- Order hooks -----------------------------------------------------------------------------------------

void LibraryImpl::updateGroupsOrderAtBackEnd(const InternalGroups& groups,
                                             const std::vector<std::string>& orders,
                                             Completion<bool> completion) {
    auto self = shared_from_this();
    // The lambda refers to the parameters by reference, so it may run only while this call lasts.
    // The handlers it creates outlive the call and therefore hold their own copies.
    _sendTogether(
        [&](HTTPRequestQueue& queue, bool inBatch) {
            // Groups and keys are paired by index, so orders must hold a key for each group.
            for (std::size_t i = 0; i < groups.size(); ++i) {
                const auto& group = groups[i];
                // The old key is captured before _setOrderValue() below can replace it. Each group
                // has its own handler, so one refused PUT does not take back the keys of the
                // others.
                auto handler = restoringHandler(
                    self, [group, previous = group->_order()] { group->_setOrderValue(previous); });
                queue.addRequest(
                    HTTPRequestData::makePut(nodeResourcePath(kGroupsCollection, group->_storedId()),
                                             oneStringMemberBody("order", orders[i]), std::move(handler)),
                    true);
                if (inBatch) {
                    group->_setOrderValue(orders[i]);
                }
            }
        },
        std::move(completion));
}

void LibraryImpl::updateElementsOrderWithinGroupAtBackEnd(const InternalElements& elements,
                                                          const std::vector<std::string>& orders,
                                                          std::shared_ptr<const GroupInternal> group,
                                                          Completion<bool> completion) {
    auto self = shared_from_this();
    // The hook receives a const group, but the element's orders are keyed by the non-const type,
    // so the constness is removed once for all elements.
    auto target = std::const_pointer_cast<GroupInternal>(group);
    _sendTogether(
        [&](HTTPRequestQueue& queue, bool inBatch) {
            // The elements share one target group, and the keys are again matched by index. Each
            // element gets its own request and its own way back.
            for (std::size_t i = 0; i < elements.size(); ++i) {
                queueElementOrder(queue, self, elements[i], target, orders[i], inBatch);
            }
        },
        std::move(completion));
}

void LibraryImpl::updateOrderedNodesOrderWithinGroupAtBackEnd(OrderedNodes nodes,
                                                              std::vector<std::string> orders,
                                                              std::shared_ptr<const GroupInternal> group,
                                                              bool leavingGroup,
                                                              OrderedNodesOrderCompletion completion) {
    auto self = shared_from_this();
    auto target = std::const_pointer_cast<GroupInternal>(group);
    _sendTogether(
        [&](HTTPRequestQueue& queue, bool inBatch) {
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                const auto& node = nodes[i];
                // A node counts as a group only if it says so and also yields a group object. A
                // null node or any other kind gives null here and goes on to the element branch.
                if (auto child = node && node->isGroup() && node->asGroup() ? node->asGroup()->sharedSelf()
                                                                            : nullptr) {
                    // The request changes the order and the parent together, so the handler
                    // remembers both. Restoring only the key would leave a refused child under the
                    // wrong parent.
                    auto handler = restoringHandler(
                        self, [child, previousOrder = child->_order(), previousParent = child->_parent()] {
                            child->_setOrderValue(previousOrder);
                            child->_setParent(std::shared_ptr<const GroupInternal>(previousParent));
                        });
                    // The parent in the body depends on the direction: a child that leaves is sent
                    // with a null parent and goes to the top level, while a child that joins is
                    // sent with the target's id.
                    queue.addRequest(
                        HTTPRequestData::makePut(
                            nodeResourcePath(kGroupsCollection, child->_storedId()),
                            childGroupOrderBody(orders[i], leavingGroup ? nullptr : target.get()),
                            std::move(handler)),
                        true);
                    if (inBatch) {
                        // The tree takes the same order and parent that the body carries, so the
                        // batch and the service agree if the PUT is accepted.
                        child->_setOrderValue(orders[i]);
                        child->_setParent(leavingGroup ? std::shared_ptr<const GroupInternal>()
                                                       : std::shared_ptr<const GroupInternal>(target));
                    }
                    continue;
                }
                auto element = node && node->isElement() && node->asElement()
                                   ? node->asElement()->sharedFromThis()
                                   : nullptr;
                // What is neither a usable group nor a usable element, a null node included, ends
                // the building of requests with an exception. It can't be skipped quietly, since
                // the caller expects each node to be ordered.
                if (!element) {
                    throw predefinedError(kErrorInvalidArgument);
                }
                // The leaving flag is not passed on for elements. An element leaves the group
                // through an empty key, which applyElementOrder() turns into a removal.
                queueElementOrder(queue, self, element, target, orders[i], inBatch);
            }
        },
        [nodes, orders, group, leavingGroup, completion](const ValueOrError<bool>& result) {
            // The caller gets back the nodes, keys, group and flag it passed in along with the
            // result, so its completion need not keep them itself.
            if (completion) {
                completion(nodes, orders, group, leavingGroup, result);
            }
        });
}

// --- Ordering groups
// -----------------------------------------------------------------------------------------

ResultFuture<bool>
LibraryInternal::orderGroups(const Groups& groups,
                             const std::shared_ptr<const orvexLumoLib::Group>& referenceGroup,
                             ResultCallback<bool> callback) {
    // The arguments are captured by reference only for the length of this call, while the work on
    // the main queue receives them as values.
    return startAsyncOperation<bool>(*this, callback, [&](const SharedResultPromise<bool>& promise) {
        TRunOnMainTQ(this, &LibraryInternal::_tryOrderingGroups, promise, groups, referenceGroup, callback);
    });
}

void LibraryInternal::_tryOrderingGroups(SharedResultPromise<bool> promise, Groups groups,
                                         std::shared_ptr<const orvexLumoLib::Group> referenceGroup,
                                         Completion<bool> completion) {
    try {
        // Everything that can be refused is checked before a request is made. One bad group thus
        // rejects the whole call, and the catch at the end reports it with no key sent.
        const auto internal = _groupsToChange(groups);
        auto self = _sharedSelf();
        // The first group sets the classifier for the rest, so the list must hold at least one
        // group by this point.
        const std::string classifier = internal.front()->_classifier();
        // The reference group goes through the same test as the groups being moved, as a key taken
        // from another library or classifier would mean nothing here.
        auto check = [&](const GroupInternal& group) {
            group._ensureUsable();
            checkIsChildOf(group, self);
            if (group._classifier() != classifier) {
                throw predefinedError(kErrorDifferentClassifiers);
            }
        };
        for (const auto& group : internal) {
            check(*group);
        }
        auto reference =
            referenceGroup ? std::const_pointer_cast<GroupInternal>(referenceGroup->sharedSelf()) : nullptr;
        if (reference) {
            check(*reference);
        }
        // The keys fall among the groups that share the parent: a same key under another parent does
        // not stand in the way.
        const auto parent = reference ? reference->_parent() : internal.front()->_parent();
        // The siblings keep the order of _groupsWithClassifier(). The code below takes back() as
        // the last group and std::prev() as the neighbour, so that order has to be the groups'
        // own.
        InternalGroups siblings;
        for (const auto& group : _groupsWithClassifier(classifier)) {
            if (group->_parent() == parent) {
                siblings.push_back(group);
            }
        }
        // An empty bound leaves that side open. With siblings at "b", "d" and "f", the reference
        // "f" gives the range "d" to "f", the reference "b" gives only the upper bound "b", and no
        // reference gives only the lower bound "f", so the groups go last.
        std::string lower;
        std::string upper;
        if (reference) {
            upper = reference->_order();
            auto position = std::find(siblings.begin(), siblings.end(), reference);
            // The reference may be the first sibling or not be found at all. In both cases there
            // is no neighbour to step back to, and the lower bound stays empty.
            if (position != siblings.end() && position != siblings.begin()) {
                lower = (*std::prev(position))->_order();
            }
        } else if (!siblings.empty()) {
            lower = siblings.back()->_order();
        }
        // One key is asked for per group, so keys and groups match by index from here on. A
        // failure to find keys is thrown and reaches the caller through the catch.
        auto generated = generateOrderKeys(lower, upper, internal.size());
        throwIfError(generated);
        const auto keys = generated.value();
        // The closure holds the library, the groups and the keys because the service answers after
        // this method has returned.
        updateGroupsOrderAtBackEnd(
            internal, keys, [self, promise, completion, internal, keys](const ValueOrError<bool>& result) {
                if (!result.isValid()) {
                    // The service's own reason reaches the caller; the groups keep their keys.
                    self->notifyError<bool>(promise, completion, result.error());
                    return;
                }
                // The tree is changed only after the service has accepted the keys. The cached
                // lists are dropped before the caller is told, so a caller that reads the order at
                // once gets the new one.
                auto apply = [self, promise, completion, internal, keys] {
                    self->_applyGroupOrders(internal, keys, false);
                    self->_invalidateOrderedNodesCache();
                    self->notifyValue<bool>(promise, completion, true);
                };
                // The second function answers when the main queue can no longer take the work.
                // Without it the promise would stay unset and a waiting caller would not return.
                self->_runOnMainQueue(apply, [self, promise, completion] {
                    self->notifyError<bool>(promise, completion, predefinedError(kErrorManagerShut));
                });
            });
    } catch (...) {
        // self belongs to the try block and is out of scope here, so the error is sent through
        // this object directly.
        notifyError<bool>(promise, std::move(completion), Detail::errorOfCurrentException());
    }
}

void LibraryInternal::_applyGroupOrders(const InternalGroups& groups, const std::vector<std::string>& keys,
                                        bool notify) {
    // The loop ends with the shorter list, so surplus groups keep their keys and surplus keys are
    // ignored.
    for (std::size_t i = 0; i < groups.size() && i < keys.size(); ++i) {
        // The key is set whether or not listeners are to be told, as _setOrderValue() stands first
        // in the condition. Swapping the two operands would skip the change when notify is false,
        // which is how _tryOrderingGroups() calls this.
        if (groups[i]->_setOrderValue(keys[i]) && notify) {
            _notifyGroupUpdated(groups[i]);
        }
    }
}

} // namespace _orvexLumoLib
