// The ordered lists of a classifier: the library's top-level groups, then the elements outside all of
// its groups; and for each group, its children. One pass builds the library's list and every group's
// list of the classifier; the lists stay cached until the tree changes.

#include "element/ElementInternal.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"

#include <algorithm>
#include <map>
#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

namespace {

// The groups of the classifier that hold the element and that are still in the library: an order entry
// for a group the library has lost does not hide the element.
std::vector<std::shared_ptr<GroupInternal>> holdingGroups(const ElementInternal& element,
                                                          const LibraryInternal::GroupMap& groupMap,
                                                          const std::string& classifier) {
    std::vector<std::shared_ptr<GroupInternal>> holding;
    for (const auto& group : element.groupOrders.groups()) {
        if (group->_classifier() != classifier) {
            continue;
        }
        // The lookup by id is not enough. The pointer is compared as well, so an order entry for
        // an object that another group with the same id has replaced does not count as holding the
        // element.
        auto entry = groupMap.find(group->_storedId());
        if (entry != groupMap.end() && entry->second == group) {
            holding.push_back(group);
        }
    }
    return holding;
}

// Vectors of shared pointers to Node and to const Node are unrelated types, so the pointers are
// converted one by one. The nodes themselves are shared and not copied.
template <class Node>
std::vector<std::shared_ptr<const Node>> constList(const std::vector<std::shared_ptr<Node>>& list) {
    return std::vector<std::shared_ptr<const Node>>(list.begin(), list.end());
}

} // namespace

void LibraryInternal::_buildOrderedNodesCache(const std::string& classifier) {
    std::vector<std::shared_ptr<GroupInternal>> topGroups;
    // Keyed by the group object. A group that gains neither a child group nor an element gets no
    // entry, so the loop that hands out the lists does not visit it.
    std::map<std::shared_ptr<GroupInternal>, OrderedNodes> childLists;
    for (const auto& [id, group] : groupMap) {
        if (group->_classifier() != classifier) {
            continue;
        }
        // A group goes either to its parent's list or to the top level, never to both. This loop
        // runs before the one over the elements, so in each list the child groups stand ahead of
        // the elements.
        if (auto parent = group->_parent()) {
            childLists[parent].push_back(group);
        } else {
            topGroups.push_back(group);
        }
    }
    std::vector<std::shared_ptr<ElementInternal>> topElements;
    for (const auto& [id, element] : children) {
        // An unlisted element is left out of the top level and of every group's list alike.
        if (!_isListed(*element)) {
            continue;
        }
        const auto holding = holdingGroups(*element, groupMap, classifier);
        if (holding.empty()) {
            topElements.push_back(element);
        }
        // An element held by two groups of the classifier is put in both lists and stays out of
        // the top level. One held by none is already in topElements, and this loop does nothing
        // for it.
        for (const auto& group : holding) {
            childLists[group].push_back(element);
        }
    }
    for (auto& [group, list] : childLists) {
        group->_setOrderedNodesCache(list, false);
    }
    // The sort is stable, so groups that the comparison treats as equal keep the order in which
    // they were gathered.
    std::stable_sort(topGroups.begin(), topGroups.end(),
                     [](const auto& left, const auto& right) { return precedesInGroupOrder(*left, *right); });
    std::stable_sort(topElements.begin(), topElements.end(),
                     [](const auto& left, const auto& right) { return precedesAtTopLevel(*left, *right); });
    OrderedNodes list;
    // Groups and elements are sorted apart and then joined, so their keys are not compared with
    // each other. Two groups and three elements give five nodes, with the first element at index
    // 2.
    list.reserve(topGroups.size() + topElements.size());
    list.insert(list.end(), topGroups.begin(), topGroups.end());
    list.insert(list.end(), topElements.begin(), topElements.end());
    // The list is stored even when it is empty, because _orderedNodes() looks the key up again
    // after the build and relies on finding it. An older list for the classifier is replaced.
    orderedNodesCache.insert_or_assign(classifier, std::move(list));
}

const LibraryInternal::OrderedNodes& LibraryInternal::_orderedNodes(const std::string& classifier) {
    // The name is resolved once, and the lookup, the build and the second lookup all use that key.
    // The returned reference points into the cache, so it must be copied before anything
    // invalidates the lists.
    const std::string key = classifierOrDefault(classifier);
    auto entry = orderedNodesCache.find(key);
    if (entry == orderedNodesCache.end()) {
        _buildOrderedNodesCache(key);
        entry = orderedNodesCache.find(key);
    }
    return entry->second;
}

void LibraryInternal::_orderedNodesAsync(std::string classifier, Completion<OrderedNodes> callback) {
    // Every outcome goes through this one function, so each path answers in the same way. It
    // captures sharedData rather than this and thus does not depend on the library still being
    // alive.
    auto deliver = [sharedData = sharedData, callback](ValueOrError<OrderedNodes> result) {
        enqueueCompletionHandlerOnBGTQ<OrderedNodes>(sharedData.get(), callback, std::move(result));
    };
    try {
        // A library that can't be used reports this by throwing. The exception is turned into an
        // answer here, as otherwise the caller's callback would not hear of it.
        _ensureUsable(true);
    } catch (...) {
        deliver(ValueOrError<OrderedNodes>(Detail::errorOfCurrentException()));
        return;
    }
    // Loading may finish later, so the closure holds the library itself and owns the classifier
    // string. The list is read only after loading has succeeded, since a build before that would
    // miss elements.
    _whenElementsLoaded(
        [self = _sharedSelf(), classifier = std::move(classifier), deliver](const ErrorPtr& error) {
            if (error) {
                deliver(ValueOrError<OrderedNodes>(error));
                return;
            }
            deliver(ValueOrError<OrderedNodes>(self->_orderedNodes(classifier)));
        });
}

// --- Public operations: results come from the background queue ---------------------------------------------

void LibraryInternal::orderedNodes(const std::string& classifier, ResultCallback<OrderedNodes> callback) {
    // The callback may be empty, so it is tested when the answer arrives and not before the work
    // starts. The work then still runs and fills the cache.
    Completion<OrderedNodes> answer = [callback](const ValueOrError<OrderedNodes>& result) {
        if (callback) {
            callback(result);
        }
    };
    TRunOnMainTQ(this, &LibraryInternal::_orderedNodesAsync, classifier, std::move(answer));
}

void LibraryInternal::orderedNodes(const std::string& classifier,
                                   ResultCallback<ConstOrderedNodes> callback) const {
    // Reading the list can build it, which writes the cache, so the const form goes through the
    // non-const one. The lambda's parameter type picks that overload, and only the list of
    // pointers is converted on the way back.
    const_cast<LibraryInternal*>(this)->orderedNodes(
        classifier, [callback](const ValueOrError<OrderedNodes>& result) {
            if (callback) {
                callback(result.isValid() ? ValueOrError<ConstOrderedNodes>(constList(result.value()))
                                          : ValueOrError<ConstOrderedNodes>(result.error()));
            }
        });
}

ResultFuture<LibraryInternal::OrderedNodes> LibraryInternal::orderedNodes(const std::string& classifier) {
    // The promise is shared because the callback outlives this method, and the last copy of the
    // callback releases it. The method only returns the future and does not wait.
    auto promise = std::make_shared<ResultPromise<OrderedNodes>>();
    auto future = promise->get_future();
    orderedNodes(classifier,
                 [promise](const ValueOrError<OrderedNodes>& result) { promise->set_value(result); });
    return future;
}

ResultFuture<LibraryInternal::ConstOrderedNodes>
LibraryInternal::orderedNodes(const std::string& classifier) const {
    auto promise = std::make_shared<ResultPromise<ConstOrderedNodes>>();
    auto future = promise->get_future();
    orderedNodes(classifier,
                 [promise](const ValueOrError<ConstOrderedNodes>& result) { promise->set_value(result); });
    return future;
}

// --- Elements outside every group of a classifier
// -----------------------------------------------------------

LibraryInternal::Elements LibraryInternal::ungroupedElements(const char* classifier) {
    // Both waits below need the main queue: on it they would wait for themselves.
    if (currentTaskQueueId == kMainTaskQueueId) {
        return {};
    }
    try {
        // A null classifier and an empty one are treated alike: both reach classifierOrDefault()
        // as an empty string.
        const std::string wanted = classifierOrDefault(classifier ? classifier : "");
        // No callback is given, because the answer is awaited through the returned future on the
        // next line.
        auto query = elements(ElementFilter(), {});
        auto listed = Detail::waitForResult(query);
        // A failed query and a library without ungrouped elements both give an empty list, so a
        // caller cannot tell them apart.
        if (!listed.isValid()) {
            return {};
        }
        // The query's elements are checked against the groups on the main queue, which leaves the
        // tree's groupMap to that queue. An element that joined a group since the query is
        // therefore left out.
        return TReturnOnMainTQ(this, &LibraryInternal::_ungroupedElements, wanted, listed.value());
    } catch (...) {
        return {};
    }
}

LibraryInternal::ConstElements LibraryInternal::ungroupedElements(const char* classifier) const {
    const auto found = const_cast<LibraryInternal*>(this)->ungroupedElements(classifier);
    return ConstElements(found.begin(), found.end());
}

LibraryInternal::Elements LibraryInternal::_ungroupedElements(const std::string& classifier,
                                                              const Elements& elements) {
    // The library may have become unusable between the query and this step, so it is checked
    // again. The exception ends in the empty list of the public method.
    _ensureUsable(true);
    std::vector<std::shared_ptr<ElementInternal>> kept;
    for (const auto& element : elements) {
        // Null entries are passed over, and the others are turned into internal objects, whose
        // group orders can be read.
        auto internal = element ? element->sharedFromThis() : nullptr;
        if (internal && holdingGroups(*internal, groupMap, classifier).empty()) {
            kept.push_back(internal);
        }
    }
    // The comparison is the one used for the top level of the cached list, so both present
    // ungrouped elements in the same relative order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& left, const auto& right) { return precedesAtTopLevel(*left, *right); });
    return Elements(kept.begin(), kept.end());
}

} // namespace _orvexLumoLib
