#pragma once

// A group orders elements and other groups of one library. Every group carries an order key among its
// siblings, a classifier (groups of different classifiers form separate trees; "$default" when the
// service gives none) and its parent group, none at the top level of its classifier.
//
// Readers run on the SDK's main queue and block the caller until they have run; writers answer through
// a future and an optional callback, and deliver every failure, their argument checks included, that way.

#include <cstdint>
#include <memory>
#include <orvexLumoLib/AsyncResult.h>
#include <orvexLumoLib/OrderedNode.h>
#include <string>
#include <vector>

namespace _orvexLumoLib {
class GroupInternal;
}

namespace orvexLumoLib {

class Element;
class Library;

class Group : public OrderedNode {
public:
    /// The service's id of the group; empty while the service does not know the group yet.
    virtual std::string id() const = 0;
    virtual std::string name() const = 0;
    /// Renames the group at the service; the name is trimmed and must not be null or blank.
    virtual ResultFuture<bool> setName(const char* name, ResultCallback<bool> callback = {}) = 0;
    /// The order key among the group's siblings, letters 'a' to 'z'.
    virtual std::string order() const = 0;
    virtual std::string classifier() const = 0;
    virtual int64_t createdDate() const = 0;
    virtual int64_t modifiedDate() const = 0;
    virtual bool isDeleted() const = 0;
    /// Null once the group has left its library.
    virtual std::shared_ptr<const Library> library() const = 0;
    virtual std::shared_ptr<Library> library() = 0;
    /// Null at the top level, and when no group of the library holds the parent id.
    virtual std::shared_ptr<const Group> parent() const = 0;
    virtual std::shared_ptr<Group> parent() = 0;

    /// The group's child groups and elements in their order within the group. The callback forms call
    /// the callback on the thread that has the answer, not on the callback queue; without a library they
    /// call it before returning.
    virtual void
    orderedNodes(ResultCallback<std::vector<std::shared_ptr<const OrderedNode>>> callback) const = 0;
    virtual void orderedNodes(ResultCallback<std::vector<std::shared_ptr<OrderedNode>>> callback) = 0;
    virtual ResultFuture<std::vector<std::shared_ptr<const OrderedNode>>> orderedNodes() const = 0;
    virtual ResultFuture<std::vector<std::shared_ptr<OrderedNode>>> orderedNodes() = 0;

    virtual std::shared_ptr<const _orvexLumoLib::GroupInternal> sharedSelf() const = 0;
    virtual std::shared_ptr<_orvexLumoLib::GroupInternal> sharedSelf() = 0;

    /// The four operations below answer a null `group` with code 2, the callback on the calling thread
    /// before they return (there is no group whose callback queue could run it).
    ///
    /// Places the elements in `group`, in the given order, before `reference` (after the last element of
    /// the group when it is null). An element moved into a group leaves the other groups of its
    /// classifier; its groups of other classifiers stay.
    static ResultFuture<bool> moveElementsToGroup(const std::shared_ptr<Group>& group,
                                                  const std::vector<std::shared_ptr<Element>>& elements,
                                                  const std::shared_ptr<const Element>& reference,
                                                  ResultCallback<bool> callback = {});
    /// Places elements and groups in `group`, in the given order, before `reference` (after the last
    /// child when it is null; else a child of `group`). A group is never placed under itself or under
    /// one of its own descendants.
    static ResultFuture<bool> moveOrderedNodesToGroup(const std::shared_ptr<Group>& group,
                                                      std::vector<std::shared_ptr<OrderedNode>> nodes,
                                                      const std::shared_ptr<const OrderedNode>& reference,
                                                      ResultCallback<bool> callback = {});
    /// Takes the elements out of `group`; their keys for other groups stay.
    static ResultFuture<bool> removeElementsFromGroup(const std::shared_ptr<Group>& group,
                                                      const std::vector<std::shared_ptr<Element>>& elements,
                                                      ResultCallback<bool> callback = {});
    /// Takes elements out of `group` and sends child groups of it to the top level of their classifier,
    /// after the groups already there.
    static ResultFuture<bool> removeOrderedNodesFromGroup(const std::shared_ptr<Group>& group,
                                                          std::vector<std::shared_ptr<OrderedNode>> nodes,
                                                          ResultCallback<bool> callback = {});

    ~Group() override;
};

} // namespace orvexLumoLib
