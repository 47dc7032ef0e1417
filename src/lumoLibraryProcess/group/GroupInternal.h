#pragma once

// The group's state and its main-queue workers. A group is a node of the manager's tree whose parent
// is its library; its children are not in the node's children map but are the groups whose parent id
// is its id and the elements that hold an order key for it. `GroupImpl` adds the back-end operations.
//
// All group state belongs to the main queue, except what the node keeps atomic (dates, deleted,
// read-only and shut flags).

#include "manager/TNode.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"
#include "records/BackEndGroupInfo.h"

#include <cstdint>
#include <memory>
#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Group.h>
#include <orvexLumoLib/OrderedNode.h>
#include <string>
#include <vector>

namespace _orvexLumoLib {

class ElementInternal;
class GroupImpl;
class LibraryInternal;
class SharedData;

using OrderedNodeList = std::vector<std::shared_ptr<orvexLumoLib::OrderedNode>>;
using ConstOrderedNodeList = std::vector<std::shared_ptr<const orvexLumoLib::OrderedNode>>;
using ElementInternalList = std::vector<std::shared_ptr<ElementInternal>>;

class GroupInternal : public orvexLumoLib::Group,
                      public TNode<LibraryInternal, GroupInternal, GroupInternal> {
public:
    using Node = TNode<LibraryInternal, GroupInternal, GroupInternal>;
    using Node::_setParent;

    // Groups are made by the object factory only. `isLocal`: made on this machine, with an id that
    // `id` does not show until the service has given the group its own.
    GroupInternal(std::shared_ptr<SharedData> sharedData, std::string id, std::string name, std::string order,
                  std::string classifier, int64_t created, int64_t modified, bool readOnly, bool isLocal,
                  std::string parentId);
    ~GroupInternal() override;

    // --- orvexLumoLib::OrderedNode ----------------------------------------------------------------

    bool isElement() const override { return false; }
    bool isGroup() const override { return true; }
    std::shared_ptr<const orvexLumoLib::Element> asElement() const override { return nullptr; }
    std::shared_ptr<orvexLumoLib::Element> asElement() override { return nullptr; }
    std::shared_ptr<const orvexLumoLib::Group> asGroup() const override { return sharedSelf(); }
    std::shared_ptr<orvexLumoLib::Group> asGroup() override { return sharedSelf(); }

    // --- orvexLumoLib::Group --------------------------------------------------------------------------

    std::string id() const override;
    std::string name() const override;
    orvexLumoLib::ResultFuture<bool> setName(const char* name,
                                             orvexLumoLib::ResultCallback<bool> callback = {}) override;
    std::string order() const override;
    std::string classifier() const override;
    int64_t createdDate() const override { return created; }
    int64_t modifiedDate() const override { return modified; }
    bool isDeleted() const override { return _isDeleted(); }
    std::shared_ptr<const orvexLumoLib::Library> library() const override;
    std::shared_ptr<orvexLumoLib::Library> library() override;
    std::shared_ptr<const orvexLumoLib::Group> parent() const override;
    std::shared_ptr<orvexLumoLib::Group> parent() override;
    void orderedNodes(orvexLumoLib::ResultCallback<ConstOrderedNodeList> callback) const override;
    void orderedNodes(orvexLumoLib::ResultCallback<OrderedNodeList> callback) override;
    orvexLumoLib::ResultFuture<ConstOrderedNodeList> orderedNodes() const override;
    orvexLumoLib::ResultFuture<OrderedNodeList> orderedNodes() override;
    std::shared_ptr<const GroupInternal> sharedSelf() const override { return _sharedSelf(); }
    std::shared_ptr<GroupInternal> sharedSelf() override { return _sharedSelf(); }

    // --- The group's own operations --------------------------------------------------------------------

    // Sends the group's new order to the service; the completion receives the group as the service
    // answered it.
    virtual void updateOrderAtBackEnd(const std::string& order,
                                      Completion<std::shared_ptr<GroupInternal>> completion) = 0;
    // The owning library, null once the group is detached. Main queue.
    virtual std::shared_ptr<const LibraryInternal> _library() const;
    virtual std::shared_ptr<LibraryInternal> _library();
    // The elements that hold a key for this group, in their order within it; empty on any failure.
    // Blocks: waits for the main queue, and for the library's element query when its elements were
    // never loaded, which only a thread of the host may; on the main queue it answers empty.
    virtual std::vector<std::shared_ptr<const orvexLumoLib::Element>> elements() const;
    virtual std::vector<std::shared_ptr<orvexLumoLib::Element>> elements();
    virtual const GroupImpl* groupImpl() const = 0;
    virtual GroupImpl* groupImpl() = 0;

    // --- Tree-node operations as a group answers them --------------------------------------------------

    // Takes the other group's state unless this one is newer; whether the two differed.
    bool _updateFrom(const std::shared_ptr<GroupInternal>& other, bool notify) override;
    // Compares name, read-only flag, classifier, order and parent id.
    bool _differsFrom(const std::shared_ptr<GroupInternal>& other) const override;
    // Re-keys the group in its library's group map, then stores the id.
    void _setId(const std::string& newId) override;
    // Whether the library has a change batch outstanding; false for a group in no library.
    bool _isBatchingChanges() const override;

    // --- The service's records (main queue) ---------------------------------------------------------------

    // A group known to the service, from its record; null when the record has no id, classifier or order.
    static std::shared_ptr<GroupInternal> createFromBackEndInfo(std::shared_ptr<SharedData> sharedData,
                                                                const BackEndGroupInfo& info, bool readOnly);
    // Takes the record's state; whether anything counted changed. Never throws: a record without id,
    // classifier or order, or a failure on the way, answers false.
    bool updateFromBackEndInfo(const BackEndGroupInfo& info, bool readOnly);

    // --- Readers behind the getters (main queue) -----------------------------------------------------------

    std::string _id() const { return knownAtBackEnd ? storedId : std::string(); }
    std::string _name() const { return nodeName; }
    std::string _order() const { return orderKey; }
    std::string _classifier() const { return groupClassifier; }
    // The library's group under the parent id; null at the top level, without a library, or when no
    // group holds that id. Hides the node's own _parent, which answers the library (see _library).
    std::shared_ptr<const GroupInternal> _parent() const;
    std::shared_ptr<GroupInternal> _parent();

    // --- Order and parent (main queue unless said otherwise)
    // --------------------------------------------------

    // Stores a new order key; whether it differed. setOrderValue runs it blocking from any thread.
    bool _setOrderValue(const std::string& order);
    bool setOrderValue(const std::string& order);
    // Makes the group a child of `group`, or a top-level group for null; whether the parent id changed.
    // setParent runs it blocking from any thread.
    bool _setParent(const std::shared_ptr<const GroupInternal>& group);
    bool setParent(const std::shared_ptr<const GroupInternal>& group);
    void _setParentId(const std::string& id) { parentGroupId = id; }
    std::string& _parentIdRef() { return parentGroupId; }

    // --- Ordered children (main queue)
    // ----------------------------------------------------------------------

    // Of `elements`, those that hold a key for this group, sorted; empty on any failure.
    ElementInternalList _orderedElements(const ElementInternalList& elements) const;
    // The cached children, built by the library when they are not current.
    const OrderedNodeList& _ensureOrderedNodesCache();
    void _invalidateOrderedNodesCache();
    // Takes `nodes` as the current children (sorting them unless `alreadySorted`); `nodes` receives the
    // former list.
    void _setOrderedNodesCache(OrderedNodeList& nodes, bool alreadySorted);

    // --- Moving, removing and ordering nodes ---------------------------------------------------------------

    orvexLumoLib::ResultFuture<bool>
    moveElements(const std::vector<std::shared_ptr<orvexLumoLib::Element>>& elements,
                 const std::shared_ptr<const orvexLumoLib::Element>& reference,
                 orvexLumoLib::ResultCallback<bool> callback);
    orvexLumoLib::ResultFuture<bool>
    moveOrderedNodes(OrderedNodeList nodes, const std::shared_ptr<const orvexLumoLib::OrderedNode>& reference,
                     orvexLumoLib::ResultCallback<bool> callback);
    orvexLumoLib::ResultFuture<bool>
    removeElements(const std::vector<std::shared_ptr<orvexLumoLib::Element>>& elements,
                   orvexLumoLib::ResultCallback<bool> callback);
    orvexLumoLib::ResultFuture<bool> removeOrderedNodes(OrderedNodeList nodes,
                                                        orvexLumoLib::ResultCallback<bool> callback);
    // Sets the group's own order at the service.
    orvexLumoLib::ResultFuture<bool> setOrder(const char* order, orvexLumoLib::ResultCallback<bool> callback);

    // moveElements on the main queue: the library's element list is loaded first when it never was.
    // With the list loaded the moves are made in this very task, so that they join a batch the caller
    // has open; a list still to be loaded lets them join the batch open when it arrives, if any.
    void _moveElementsOnceListed(SharedResultPromise<bool> promise, ElementInternalList elements,
                                 std::shared_ptr<const ElementInternal> reference, Completion<bool> callback);
    void _tryMovingElements(SharedResultPromise<bool> promise, ElementInternalList elements,
                            ElementInternalList libraryElements,
                            std::shared_ptr<const ElementInternal> reference, Completion<bool> callback);
    void _tryMovingOrderedNodes(SharedResultPromise<bool> promise, OrderedNodeList nodes,
                                std::vector<std::string> orders, Completion<bool> callback);
    // moveOrderedNodes once the group's children are known: the keys fall just before `reference`
    // among them, or after the last one.
    void _moveOrderedNodesAmong(SharedResultPromise<bool> promise, OrderedNodeList nodes,
                                std::shared_ptr<const orvexLumoLib::OrderedNode> reference,
                                OrderedNodeList siblings, Completion<bool> callback);
    void _tryRemovingElements(SharedResultPromise<bool> promise, ElementInternalList elements,
                              Completion<bool> callback);
    void _tryRemovingOrderedNodes(SharedResultPromise<bool> promise, OrderedNodeList nodes,
                                  Completion<bool> callback);
    void _setOrder(SharedResultPromise<bool> promise, std::string order, Completion<bool> callback);

    // --- Fields, after the node's
    // ------------------------------------------------------------------------------

    // The order key among the siblings: letters 'a' to 'z'.
    std::string orderKey;
    std::string groupClassifier;
    // The parent group's id; "" at the top level of the classifier.
    std::string parentGroupId;
    // Whether orderedChildren holds the list the library last built for the group's classifier.
    bool orderedChildrenValid = false;
    OrderedNodeList orderedChildren;
    // The group's DELETE waits for the service's answer: it stays marked as being removed, whatever
    // record arrives meanwhile, until the answer takes it out or puts it back. Main queue.
    bool removalUnderWay = false;
};

// The rename worker of groups.
template <>
void TNode<LibraryInternal, GroupInternal, GroupInternal>::_setName(SharedResultPromise<bool> promise,
                                                                    std::string name,
                                                                    Completion<bool> completion);

// --- Helpers of groups and of the moving of nodes ---------------------------------------------------------

// Throws code 10 unless the node's library is `library` (a node whose library is gone counts as of
// another). Main queue.
void checkIsChildOf(const GroupInternal& node, const std::shared_ptr<const LibraryInternal>& library);
void checkIsChildOf(const ElementInternal& node, const std::shared_ptr<const LibraryInternal>& library);
// The elements' internal objects; code 2 for a null element.
ElementInternalList toInternalElements(const std::vector<std::shared_ptr<orvexLumoLib::Element>>& elements);
// An element's key for the group ("" when it holds none), or a group's own order, whatever the group.
std::string orderOfNodeInGroup(const orvexLumoLib::OrderedNode& node,
                               const std::shared_ptr<const GroupInternal>& group);

// The order of nodes within a group: by order key, then by created date, then by stored id.
class CompareNodesInGroup {
public:
    explicit CompareNodesInGroup(std::shared_ptr<const GroupInternal> ofGroup)
        : group(std::move(ofGroup)) {}
    bool operator()(const orvexLumoLib::OrderedNode& a, const orvexLumoLib::OrderedNode& b) const;
    template <class Node>
    bool operator()(const std::shared_ptr<Node>& a, const std::shared_ptr<Node>& b) const {
        return (*this)(*a, *b);
    }

private:
    std::shared_ptr<const GroupInternal> group;
};
inline CompareNodesInGroup compareNodesInGroup(std::shared_ptr<const GroupInternal> group) {
    return CompareNodesInGroup(std::move(group));
}

// Whether `candidate` is a proper ancestor of `group`. Main queue.
bool isAncestorGroup(const std::shared_ptr<const GroupInternal>& group,
                     const std::shared_ptr<const GroupInternal>& candidate);

// Throws the error of a result that holds no value, or code 30 when it carries none.
template <class T>
void throwIfError(const orvexLumoLib::ValueOrError<T>& result) {
    if (!result.isValid()) {
        throw result.error() ? result.error() : predefinedError(kErrorLogicalError);
    }
}

} // namespace _orvexLumoLib
