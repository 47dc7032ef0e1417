/*
 * Keeps a group's state and its place in the library: order, classifier, parent, ordered children
 * and elements. Public getters and setters mostly run an underscore method on the main queue and
 * block until it has answered. The ordered children are a cache that the library fills on demand;
 * _invalidateOrderedNodesCache drops it, and the next reader has it rebuilt. Records from the
 * service enter through createFromBackEndInfo for a new group and updateFromBackEndInfo for an
 * existing one, which also moves the group to a new id in its library. CompareNodesInGroup gives
 * the one sort order used for children and elements.
 */
#include "group/GroupInternal.h"

#include "element/ElementInternal.h"
#include "element/NodeRename.h"
#include "foundation/ArgumentValidation.h"
#include "library/LibraryInternal.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"

#include <algorithm>
#include <optional>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/Library.h>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

namespace {

// An OrderedNode answer with pointers to const nodes.
ConstOrderedNodeList constNodes(const OrderedNodeList& nodes) {
    return {nodes.begin(), nodes.end()};
}

// The group's library, read on the main queue from any thread.
std::shared_ptr<LibraryInternal> libraryOf(GroupInternal& group) {
    // _library has a const and a non-const overload; the typed member pointer selects one, where
    // the bare name would be ambiguous in the call.
    std::shared_ptr<LibraryInternal> (GroupInternal::*worker)() = &GroupInternal::_library;
    return TReturnOnMainTQ(&group, worker);
}

std::shared_ptr<const LibraryInternal> libraryOf(const GroupInternal& group) {
    std::shared_ptr<const LibraryInternal> (GroupInternal::*worker)() const = &GroupInternal::_library;
    return TReturnOnMainTQ(&group, worker);
}

// The children of `group` from its cache, once the library's element query has answered; `answer`
// receives them, or the query's error, on the background queue (on the calling thread when there is no
// library, or a queue takes no more work).
template <class List, class Answer>
void orderedNodesOf(const std::shared_ptr<GroupInternal>& group, Answer answer) {
    auto library = libraryOf(*group);
    if (!library) {
        answer(ValueOrError<List>(createError(kErrorComponentDeleted, {})));
        return;
    }
    using ElementsResult = ValueOrError<orvexLumoLib::Library::Elements>;
    const auto onBackground = [data = group->sharedData, answer](const ValueOrError<List>& result) {
        // Without the direct call a refused enqueue would lose the answer, and a future from
        // orderedNodesFuture would never get its value.
        if (!data->backgroundQueue.enqueue([answer, result] { answer(result); })) {
            answer(result);
        }
    };
    // The cache is the main queue's: it is read there, and the answer posted on, rather than the
    // background queue waiting for it.
    library->elementsOnMainQueue(continueOnMainQueue<ElementsResult>(
        group->sharedData,
        [group, answer = onBackground](const ElementsResult& elements) {
            // Only the success of the query matters here. Its elements are not used, because the
            // children come from the cache, which also holds child groups.
            if (!elements.isValid()) {
                answer(ValueOrError<List>(elements.error()));
                return;
            }
            try {
                // Takes a copy on purpose: the function returns a reference to the main queue's
                // list, while the answer is read on another queue.
                OrderedNodeList children = group->_ensureOrderedNodesCache();
                if constexpr (std::is_same_v<List, OrderedNodeList>) {
                    answer(ValueOrError<List>(std::move(children)));
                } else {
                    answer(ValueOrError<List>(constNodes(children)));
                }
            } catch (...) {
                answer(ValueOrError<List>(Detail::errorOfCurrentException()));
            }
        },
        [answer](const ElementsResult&) { answer(ValueOrError<List>(predefinedError(kErrorNone))); }));
}

template <class List>
orvexLumoLib::ResultFuture<List> orderedNodesFuture(const std::shared_ptr<GroupInternal>& group) {
    // The promise is shared because the answer callback gets copied on its way, which a promise
    // itself can't be. The future is taken first, since without a library the callback already
    // runs inside the call below.
    auto promise = std::make_shared<ResultPromise<List>>();
    auto future = promise->get_future();
    orderedNodesOf<List>(group, [promise](const ValueOrError<List>& result) { promise->set_value(result); });
    return future;
}

// Lets const callers start a query that may fill the group's cache. They still hand out const
// nodes only.
std::shared_ptr<GroupInternal> mutableSelf(const GroupInternal& group) {
    return std::const_pointer_cast<GroupInternal>(group._sharedSelf());
}

} // namespace

GroupInternal::GroupInternal(std::shared_ptr<SharedData> data, std::string id, std::string name,
                             std::string order, std::string classifier, int64_t createdDate,
                             int64_t modifiedDate, bool isReadOnly, bool isLocal, std::string parentId)
    : Node(std::move(data), std::move(id), std::move(name), createdDate, modifiedDate, isReadOnly, isLocal)
    , orderKey(std::move(order))
    , groupClassifier(std::move(classifier))
    , parentGroupId(std::move(parentId)) {}

GroupInternal::~GroupInternal() = default;

// --- Getters: main queue, blocking -------------------------------------------------------------------------

std::string GroupInternal::id() const {
    return TReturnOnMainTQ(this, &GroupInternal::_id);
}
std::string GroupInternal::name() const {
    return TReturnOnMainTQ(this, &GroupInternal::_name);
}
std::string GroupInternal::order() const {
    return TReturnOnMainTQ(this, &GroupInternal::_order);
}
std::string GroupInternal::classifier() const {
    return TReturnOnMainTQ(this, &GroupInternal::_classifier);
}

std::shared_ptr<const orvexLumoLib::Library> GroupInternal::library() const {
    return libraryOf(*this);
}

std::shared_ptr<orvexLumoLib::Library> GroupInternal::library() {
    return libraryOf(*this);
}

std::shared_ptr<const orvexLumoLib::Group> GroupInternal::parent() const {
    std::shared_ptr<const GroupInternal> (GroupInternal::*worker)() const = &GroupInternal::_parent;
    return TReturnOnMainTQ(this, worker);
}

std::shared_ptr<orvexLumoLib::Group> GroupInternal::parent() {
    std::shared_ptr<GroupInternal> (GroupInternal::*worker)() = &GroupInternal::_parent;
    return TReturnOnMainTQ(this, worker);
}

std::shared_ptr<const LibraryInternal> GroupInternal::_library() const {
    // The Node parent of a group is its library, not its parent group; that one is looked up by id
    // in GroupInternal::_parent.
    return Node::_parent();
}
std::shared_ptr<LibraryInternal> GroupInternal::_library() {
    return Node::_parent();
}

std::shared_ptr<const GroupInternal> GroupInternal::_parent() const {
    // The non-const overload only reads, so the cast changes nothing in the group.
    return const_cast<GroupInternal*>(this)->_parent();
}

std::shared_ptr<GroupInternal> GroupInternal::_parent() {
    auto library = _library();
    // An empty parent id marks a top-level group. A group outside a library has no parent to offer
    // either, even when the id is set, because the id can be resolved only there.
    if (!library || parentGroupId.empty()) {
        return nullptr;
    }
    return library->_group(parentGroupId);
}

bool GroupInternal::_isBatchingChanges() const {
    // Goes through the main queue, unlike the other underscore methods near it, and reads as false
    // for a group without a library.
    return executeFunctionNoParams<bool>(sharedData->mainQueue, [this] {
        auto library = _library();
        return library && library->_isBatchingChanges();
    });
}

// --- Ordered children -------------------------------------------------------------------------------------

void GroupInternal::orderedNodes(orvexLumoLib::ResultCallback<ConstOrderedNodeList> callback) const {
    orderedNodesOf<ConstOrderedNodeList>(mutableSelf(*this), [callback](const auto& result) {
        // An empty callback is accepted: the query still runs and its result is dropped.
        if (callback) {
            callback(result);
        }
    });
}

void GroupInternal::orderedNodes(orvexLumoLib::ResultCallback<OrderedNodeList> callback) {
    orderedNodesOf<OrderedNodeList>(_sharedSelf(), [callback](const auto& result) {
        if (callback) {
            callback(result);
        }
    });
}

orvexLumoLib::ResultFuture<ConstOrderedNodeList> GroupInternal::orderedNodes() const {
    return orderedNodesFuture<ConstOrderedNodeList>(mutableSelf(*this));
}

orvexLumoLib::ResultFuture<OrderedNodeList> GroupInternal::orderedNodes() {
    return orderedNodesFuture<OrderedNodeList>(_sharedSelf());
}

const OrderedNodeList& GroupInternal::_ensureOrderedNodesCache() {
    // The library builds by classifier, not for this group alone. Without a library nothing is
    // built and the list is returned as it stands, which is empty after an invalidation. The
    // reference is good only until the cache next changes, so callers that leave the main queue
    // must copy the list.
    if (!orderedChildrenValid) {
        if (auto library = _library()) {
            library->_buildOrderedNodesCache(groupClassifier);
        }
    }
    return orderedChildren;
}

void GroupInternal::_invalidateOrderedNodesCache() {
    // Flag and list are reset together, so a group that has lost its library does not go on
    // showing old children.
    orderedChildrenValid = false;
    orderedChildren.clear();
}

void GroupInternal::_setOrderedNodesCache(OrderedNodeList& nodes, bool alreadySorted) {
    if (!alreadySorted) {
        // Sorting before the swap means that a failure here leaves the old list and its flag
        // untouched.
        std::sort(nodes.begin(), nodes.end(), compareNodesInGroup(_sharedSelf()));
    }
    // The caller's list is used up: after the swap it holds the group's previous children.
    nodes.swap(orderedChildren);
    // Only a list that was sorted whole counts as the group's children.
    orderedChildrenValid = true;
}

// --- Elements of the group
// ----------------------------------------------------------------------------------

ElementInternalList GroupInternal::_orderedElements(const ElementInternalList& elements) const {
    // Each failure in here, a group without a library included, ends as an empty list, so callers
    // can't tell it from a group with no elements.
    try {
        if (!_library()) {
            throw predefinedError(kErrorInvalidArgument);
        }
        _ensureUsable(true);
        auto self = _sharedSelf();
        ElementInternalList kept;
        for (const auto& element : elements) {
            // An element belongs to the group when it has an order key for it. An empty key means
            // it is not listed here, and it is left out.
            if (!element->_order(self).empty()) {
                kept.push_back(element);
            }
        }
        // The comparator is bound to this group because an element's key depends on the group
        // asked about.
        std::sort(kept.begin(), kept.end(), compareNodesInGroup(self));
        return kept;
    } catch (...) {
        return {};
    }
}

std::vector<std::shared_ptr<orvexLumoLib::Element>> GroupInternal::elements() {
    // The library answers its element query on the main queue, so waiting for it there would never end.
    if (currentTaskQueueId == kMainTaskQueueId || sharedData->mainQueue.runsOnCallingThread()) {
        return {};
    }
    try {
        auto library = libraryOf(*this);
        if (!library) {
            return {};
        }
        // With the library's elements loaded the main queue answers alone, which a host's callback may
        // wait for; else the element query is waited for, which only a thread of the host may.
        using Loaded = std::optional<ElementInternalList>;
        // The two kinds of empty differ: nullopt says that the elements are not loaded yet and
        // must be queried, while an empty list is a final answer.
        const Loaded loaded = executeFunctionNoParams<Loaded>(sharedData->mainQueue, [&]() -> Loaded {
            if (!library->childrenLoaded) {
                return std::nullopt;
            }
            return _orderedElements(toInternalElements(library->_listedElements()));
        });
        if (loaded) {
            return {loaded->begin(), loaded->end()};
        }
        // Blocks the calling thread until the library has answered, with a default filter and so
        // no narrowing to this group; _orderedElements does that afterwards.
        auto query = library->elements(orvexLumoLib::Library::ElementFilter(), {});
        auto answer = Detail::waitForResult(query);
        if (!answer.isValid()) {
            return {};
        }
        // Back to the main queue, where order keys are read and sorted.
        auto ordered =
            TReturnOnMainTQ(this, &GroupInternal::_orderedElements, toInternalElements(answer.value()));
        return {ordered.begin(), ordered.end()};
    } catch (...) {
        return {};
    }
}

std::vector<std::shared_ptr<const orvexLumoLib::Element>> GroupInternal::elements() const {
    // Uses the non-const version and only changes the pointer type, so the same main-queue rule
    // and the same empty list on failure apply.
    auto elements = const_cast<GroupInternal*>(this)->elements();
    return {elements.begin(), elements.end()};
}

// --- Order and parent
// -------------------------------------------------------------------------------------------

bool GroupInternal::_setOrderValue(const std::string& order) {
    // The result tells the caller whether anything changed. The sorted lists are not touched here,
    // so after true the caller has to invalidate them, as the rollback in GroupImpl does.
    if (order == orderKey) {
        return false;
    }
    orderKey = order;
    return true;
}

bool GroupInternal::setOrderValue(const std::string& order) {
    return TReturnOnMainTQ(this, &GroupInternal::_setOrderValue, order);
}

bool GroupInternal::_setParent(const std::shared_ptr<const GroupInternal>& group) {
    // A null group means no parent and is stored as an empty id, so clearing the parent of a
    // top-level group returns false.
    std::string id = group ? group->storedId : std::string();
    if (id == parentGroupId) {
        return false;
    }
    parentGroupId = std::move(id);
    return true;
}

bool GroupInternal::setParent(const std::shared_ptr<const GroupInternal>& group) {
    bool (GroupInternal::*worker)(const std::shared_ptr<const GroupInternal>&) = &GroupInternal::_setParent;
    return TReturnOnMainTQ(this, worker, group);
}

// --- Records and merging
// -----------------------------------------------------------------------------------------

std::shared_ptr<GroupInternal> GroupInternal::createFromBackEndInfo(std::shared_ptr<SharedData> sharedData,
                                                                    const BackEndGroupInfo& info,
                                                                    bool readOnly) {
    // Id, classifier and order are required; an empty name or parent id is accepted.
    if (info.id().empty() || info.classifier().empty() || info.order().empty()) {
        return nullptr;
    }
    try {
        // The false after readOnly marks the group as not local, in contrast to a group made by
        // GroupImpl::create.
        return factoryCreateGroup(std::move(sharedData), info.id(), info.name(), info.order(),
                                  info.classifier(), info.createdDate(), info.modifiedDate(), readOnly, false,
                                  info.parentId());
    } catch (...) {
        return nullptr;
    }
}

bool GroupInternal::updateFromBackEndInfo(const BackEndGroupInfo& info, bool isReadOnly) {
    // Asks for the same three members as creation. An incomplete record is ignored as a whole, so
    // false can mean refused as well as unchanged.
    if (info.id().empty() || info.classifier().empty() || info.order().empty()) {
        return false;
    }
    // A record naming another group of the library (the service answering two creations with one id)
    // is not this group's: taking it would push the other out of the tree while it still lives.
    if (info.id() != storedId) {
        if (auto library = libraryOf(*this); library && library->_group(info.id())) {
            return false;
        }
    }
    bool changed = false;
    try {
        // A record that gets this far shows that the service knows the group, whether or not a
        // field differs.
        knownAtBackEnd = true;
        // A record written before the service took the group's DELETE does not bring it back.
        if (!removalUnderWay) {
            deleted = false;
            deletedAtBackEnd = false;
        }
        if (info.id() != storedId) {
            if (auto library = libraryOf(*this)) {
                // The library is told while storedId still holds the old id; storedId follows
                // below. The call stands to the left of ||, so it runs whatever changed already
                // holds.
                changed = library->_rekeyGroup(_sharedSelf(), info.id()) || changed;
            }
            storedId = info.id();
        }
        // Assigns only on a difference and remembers that there was one. The dates below follow
        // the same pattern by hand because the helper takes strings.
        auto take = [&changed](std::string& field, const std::string& value) {
            if (field != value) {
                field = value;
                changed = true;
            }
        };
        take(nodeName, info.name());
        take(orderKey, info.order());
        take(groupClassifier, info.classifier());
        take(parentGroupId, info.parentId());
        if (modified != info.modifiedDate()) {
            modified = info.modifiedDate();
            changed = true;
        }
        if (created != info.createdDate()) {
            created = info.createdDate();
            changed = true;
        }
        // Taken over without counting as a change, so a record that differs only in this flag
        // still returns false.
        readOnly = isReadOnly;
    } catch (...) {
        return false;
    }
    return changed;
}

bool GroupInternal::_differsFrom(const std::shared_ptr<GroupInternal>& other) const {
    // Id and dates are left out: a copy that is merely newer does not count as different.
    return nodeName != other->nodeName || readOnly != other->readOnly ||
           groupClassifier != other->groupClassifier || orderKey != other->orderKey ||
           parentGroupId != other->parentGroupId;
}

bool GroupInternal::_updateFrom(const std::shared_ptr<GroupInternal>& other, bool notify) {
    // Has to be worked out before the fields are copied, since afterwards the two groups would
    // look the same.
    bool differs = _differsFrom(other);
    // A strictly newer group keeps its own values; on equal dates the other one wins. With 101
    // here and 100 there nothing is copied, with 100 on both sides everything below is. The result
    // reports the difference in either case.
    if (modified > other->modified) {
        return differs;
    }
    modified = other->modified.load();
    storedId = other->storedId;
    nodeName = other->nodeName;
    created = other->created.load();
    readOnly = other->readOnly.load();
    orderKey = other->orderKey;
    groupClassifier = other->groupClassifier;
    parentGroupId = other->parentGroupId;
    return differs;
}

void GroupInternal::_setId(const std::string& newId) {
    if (newId == storedId) {
        return;
    }
    // Same order as in updateFromBackEndInfo: first the library's entry, then the field. A group
    // without a library just takes the new id.
    if (auto library = libraryOf(*this)) {
        library->_rekeyGroup(_sharedSelf(), newId);
    }
    storedId = newId;
}

// --- Rename
// ---------------------------------------------------------------------------------------------------

orvexLumoLib::ResultFuture<bool> GroupInternal::setName(const char* name,
                                                        orvexLumoLib::ResultCallback<bool> callback) {
    return requestRename(this, name, callback);
}

// Specialised for the group's node type, so that a rename of a group runs through
// renameOnMainQueue.
template <>
void TNode<LibraryInternal, GroupInternal, GroupInternal>::_setName(SharedResultPromise<bool> promise,
                                                                    std::string name,
                                                                    Completion<bool> completion) {
    renameOnMainQueue(*this, promise, name, completion);
}

// --- Helpers
// ------------------------------------------------------------------------------------------------------

void checkIsChildOf(const GroupInternal& node, const std::shared_ptr<const LibraryInternal>& library) {
    // The null test is needed because a group outside a library compared with a null library would
    // count as equal and pass.
    if (node._library() != library || !library) {
        throw predefinedError(kErrorNotAChild);
    }
}

void checkIsChildOf(const ElementInternal& node, const std::shared_ptr<const LibraryInternal>& library) {
    // The element's parent is converted to a pointer to const so that the two sides compare; a
    // null library is refused as above.
    if (std::shared_ptr<const LibraryInternal>(node._parent()) != library || !library) {
        throw predefinedError(kErrorNotAChild);
    }
}

ElementInternalList toInternalElements(const std::vector<std::shared_ptr<orvexLumoLib::Element>>& elements) {
    ElementInternalList internal;
    internal.reserve(elements.size());
    for (const auto& element : elements) {
        // One null entry fails the whole list instead of being skipped. GroupInternal::elements
        // catches this and returns an empty list.
        if (!element) {
            throw predefinedError(kErrorInvalidArgument);
        }
        internal.push_back(element->sharedFromThis());
    }
    return internal;
}

std::string orderOfNodeInGroup(const orvexLumoLib::OrderedNode& node,
                               const std::shared_ptr<const GroupInternal>& group) {
    // An element has a key for each group it is in, so the group is needed; a child group has just
    // one key of its own. A node of another type gives an empty string.
    if (const auto* element = dynamic_cast<const ElementInternal*>(&node)) {
        return element->_order(group);
    }
    if (const auto* child = dynamic_cast<const GroupInternal*>(&node)) {
        return child->orderKey;
    }
    return {};
}

namespace {

// Points at the nodes' own strings to spare copies in each comparison, so it must not outlive the
// nodes or a change of their keys.
struct SortKeys {
    const std::string* order = nullptr;
    int64_t created = 0;
    const std::string* id = nullptr;
};

// A node's keys as they are, whatever its state: the sort must not fail half-way for a child that was
// deleted with its library, which a group still lists.
SortKeys sortKeysOf(const orvexLumoLib::OrderedNode& node,
                    const std::shared_ptr<const GroupInternal>& group) {
    // Static because its address is handed out and must stay valid after the return.
    static const std::string none;
    if (const auto* element = dynamic_cast<const ElementInternal*>(&node)) {
        return {&element->_orderKey(group), element->created, &element->storedId};
    }
    if (const auto* child = dynamic_cast<const GroupInternal*>(&node)) {
        return {&child->orderKey, child->created, &child->storedId};
    }
    // A node of an unknown type gets empty keys, which puts it before those that have an order.
    return {&none, 0, &none};
}

} // namespace

// Compares by order key, then creation date, then id. Two nodes with order "m" created at 100 and
// 200 come out with the older first; if the dates match too, the smaller id leads. The id keeps
// the result the same from one sort to the next, as std::sort does not preserve the order of equal
// items.
bool CompareNodesInGroup::operator()(const orvexLumoLib::OrderedNode& a,
                                     const orvexLumoLib::OrderedNode& b) const {
    const auto keysA = sortKeysOf(a, group);
    const auto keysB = sortKeysOf(b, group);
    if (*keysA.order != *keysB.order) {
        return *keysA.order < *keysB.order;
    }
    if (keysA.created != keysB.created) {
        // The unsigned comparison puts negative dates last: -1 becomes the largest 64-bit value
        // and sorts after 0 and each positive date.
        return static_cast<uint64_t>(keysA.created) < static_cast<uint64_t>(keysB.created);
    }
    // Equal ids give false, as a strict ordering requires when a node is compared with itself.
    return *keysA.id < *keysB.id;
}

} // namespace _orvexLumoLib
