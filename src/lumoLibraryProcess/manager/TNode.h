#pragma once

// The tree node that libraries, groups and elements share as the second base of their internal class:
// identity, dates, flags, custom data, children and the owning library; the back-end hooks the
// concrete classes implement as requests to the library service; the usability check every node
// operation makes first; and the delivery of a result to a promise and a completion.
//
// Non-atomic fields belong to the main queue. The dates, the read-only, deleted, children-loaded,
// known-at-back-end and shut flags are atomic: the main queue writes them, any thread may read them.

#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"

#include <OrvexMox/JSONValue.h>
#include <OrvexMox/Optional.h>
#include <OrvexMox/TaskQueue.h>
#include <atomic>
#include <boost/container/flat_map.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/ValueOrError.h>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace _orvexLumoLib {

class LibraryInternal;
class RepresentationInternal;

// The children of a node by id. An element's few representations sit in one sorted block; the many
// children of a library or a group in a tree, where an insertion moves nothing.
template <class Child>
using TNodeChildMap = std::conditional_t<std::is_same_v<Child, RepresentationInternal>,
                                         boost::container::flat_map<std::string, std::shared_ptr<Child>>,
                                         std::map<std::string, std::shared_ptr<Child>>>;

// Moves a child of the library from one key of its children to another. Every node's parent is a
// library; going through this keeps the node template usable where the library is still incomplete.
void rekeyChildOfLibrary(LibraryInternal& library, const std::string& oldId, const std::string& newId);

template <class Parent, class Self, class Child>
class TNode {
public:
    using ParentType = Parent;
    using SelfType = Self;
    using ChildType = Child;
    using ChildMap = TNodeChildMap<Child>;
    using CustomDataMap = std::map<std::string, OrvexMox::JSONValue>;
    // What fetching one child would give; no node produces it.
    using FetchedChild = std::pair<std::shared_ptr<Self>, std::shared_ptr<Child>>;
    // A rename's answer: the name the service kept and the modification date it gave.
    using NameAndModified = std::pair<std::string, int64_t>;

    TNode(std::shared_ptr<SharedData> data, std::string id, std::string name, int64_t createdDate,
          int64_t modifiedDate, bool isReadOnly, bool madeLocally)
        : sharedData(std::move(data))
        , storedId(std::move(id))
        , nodeName(std::move(name))
        , created(createdDate)
        , modified(modifiedDate)
        , readOnly(isReadOnly)
        , knownAtBackEnd(!madeLocally) {}

    TNode(const TNode&) = delete;
    TNode& operator=(const TNode&) = delete;

    // --- Parent link -----------------------------------------------------------------------------

    virtual void _resetParent() { parentLink.reset(); }
    virtual void _setParent(const std::shared_ptr<Parent>& parent) { parentLink = parent; }
    virtual void _detachFromParent() { parentLink.reset(); }

    // The node as a shared pointer, sharing ownership with its owners; std::bad_weak_ptr when no
    // shared pointer owns it. Jobs posted for the node hold it alive through this.
    virtual std::shared_ptr<const Self> _sharedSelf() const = 0;
    virtual std::shared_ptr<Self> _sharedSelf() = 0;

    // Whether the node's library has a change batch outstanding.
    virtual bool _isBatchingChanges() const = 0;

    // --- Merging with another node of the same kind ----------------------------------------------

    // Takes the other node's state; whether anything changed. Only kinds that merge override it.
    virtual bool _updateFrom(const std::shared_ptr<Self>& other, bool notify) {
        throw createError(kErrorLogicalError, {});
    }
    virtual bool _differsFrom(const std::shared_ptr<Self>& other) const {
        throw createError(kErrorLogicalError, {});
    }

    // --- Back-end hooks: requests to the library service ------------------------------------------
    // A node that does not implement a hook answers code 30 on the calling thread, except for custom
    // data, which answers code 1 from the background queue.

    virtual void fetchChildrenFromBackEnd(Completion<std::vector<std::shared_ptr<Child>>> completion) {
        answerLogicalError(completion);
    }
    virtual void fetchChildFromBackEnd(const std::string& childId, Completion<FetchedChild> completion) {
        answerLogicalError(completion);
    }
    virtual void addChildToBackEnd(const std::shared_ptr<Child>& child,
                                   Completion<std::shared_ptr<Child>> completion) {
        answerLogicalError(completion);
    }
    virtual void removeChildFromBackEnd(const std::shared_ptr<Child>& child, bool permanent,
                                        Completion<std::shared_ptr<Child>> completion) {
        answerLogicalError(completion);
    }
    // Every concrete node renames at the service itself; a node that does not still answers, so that
    // no rename waits forever.
    virtual void updateNameAtBackEnd(const std::string& name, Completion<NameAndModified> completion) {
        answerLogicalError(completion);
    }
    virtual void omtqUpdateCustomDataAtBackEnd(const std::string& key, const OrvexMox::JSONValue& value,
                                               bool preserveModified, Completion<bool> completion) {
        auto answer = [completion = std::move(completion)] {
            if (completion) {
                completion(orvexLumoLib::ValueOrError<bool>(predefinedError(kErrorNotImplemented)));
            }
        };
        if (!sharedData->backgroundQueue.enqueue(answer)) {
            answer();
        }
    }

    // --- Identity ----------------------------------------------------------------------------------

    // Stores a new id, moving this node's entry in its parent's children to the new key first.
    virtual void _setId(const std::string& newId) {
        if (newId == storedId) {
            return;
        }
        if (auto parent = TReturnOnMainTQ(this, &TNode::_parent)) {
            rekeyChildOfLibrary(*parent, storedId, newId);
        }
        storedId = newId;
    }

    // The body of the request that creates the node at the service.
    virtual std::string toJson() const { return {}; }

    // --- Usability ---------------------------------------------------------------------------------

    // Throws code 16 once the manager is shut, else code 3 when the node is deleted, locally or at the
    // service; with `ignoreDeleted` only the shut test is made.
    virtual void _ensureUsable() const { _ensureUsable(false); }
    virtual void _ensureUsable(bool ignoreDeleted) const {
        if (managerShut) {
            throw createError(kErrorManagerShut, {});
        }
        if (!ignoreDeleted && _isDeleted()) {
            throw createError(kErrorComponentDeleted, {});
        }
    }

    // --- Children's changes, reported to listeners by the library ----------------------------------

    virtual void notifyChildUpdated(const std::shared_ptr<Child>& child) {}
    virtual void notifyChildRemoved(const std::shared_ptr<Child>& child) {}
    virtual void notifyChildAdded(const std::shared_ptr<Child>& child) {}

    virtual ~TNode() = default;

    // --- Non-virtual members -------------------------------------------------------------------------

    // The owning library, or empty once it is gone. Main queue; from elsewhere through TReturnOnMainTQ.
    std::shared_ptr<Parent> _parent() const { return parentLink.lock(); }

    // The id the node holds, whether or not the service knows it (a "local-" or "$n.id" id included).
    std::string _storedId() const { return storedId; }

    // Either deleted flag, the one set at the service read first. Any thread.
    bool _isDeleted() const noexcept { return deletedAtBackEnd || deleted; }

    // Moves a child from one key of the children map to another; an absent child is not added.
    void rekeyChild(const std::string& oldId, const std::string& newId) {
        if (oldId == newId) {
            return;
        }
        auto old = children.find(oldId);
        if (old == children.end()) {
            return;
        }
        auto child = old->second;
        children.erase(old);
        children[newId] = std::move(child);
    }

    // The custom-data value under a key ("namespace#name"); a stored JSON null is a present value.
    OrvexMox::Optional<OrvexMox::JSONValue> _customData(std::string key) const {
        auto entry = nodeCustomData.find(key);
        if (entry == nodeCustomData.end()) {
            return {};
        }
        return entry->second;
    }

    // Delivers a result: the completion, when set, is posted to the callback queue with a copy of it,
    // then the promise is fulfilled on the calling thread.
    template <class T, class CompletionType>
    void notifyValueOrError(const SharedResultPromise<T>& promise, CompletionType completion,
                            std::type_identity_t<orvexLumoLib::ValueOrError<T>> result) const {
        _orvexLumoLib::notifyValueOrError<T>(sharedData.get(), promise, std::move(completion),
                                             std::move(result));
    }
    template <class T, class CompletionType>
    void notifyValue(const SharedResultPromise<T>& promise, CompletionType completion,
                     std::type_identity_t<T> value) const {
        notifyValueOrError<T>(promise, std::move(completion),
                              orvexLumoLib::ValueOrError<T>(std::move(value)));
    }
    template <class T, class CompletionType>
    void notifyError(const SharedResultPromise<T>& promise, CompletionType completion,
                     const ErrorPtr& error) const {
        notifyValueOrError<T>(promise, std::move(completion), orvexLumoLib::ValueOrError<T>(error));
    }

    // Posts a job to the shared data's background or main queue; false when the queue refused it.
    bool _postOnBackgroundQueue(const OrvexMox::TaskQueue::Task& task) const {
        return sharedData->backgroundQueue.enqueue(task);
    }
    bool _postOnMainQueue(const OrvexMox::TaskQueue::Task& task) const {
        return sharedData->mainQueue.enqueue(task);
    }

    // --- Main-queue workers of the public operations ----------------------------------------------
    // Declared here for every kind; each kind defines its own (an explicit specialisation next to the
    // kind's class), since what a rename, a custom-data write, an addition or a removal involves differs.

    void _setName(SharedResultPromise<bool> promise, std::string name, Completion<bool> completion);
    void _setValue(const std::string& key, const OrvexMox::JSONValue& value, bool preserveModified,
                   SharedResultPromise<bool> promise, Completion<bool> completion);
    template <class PublicChild>
    void _tryAddingChild(SharedResultPromise<std::shared_ptr<PublicChild>> promise,
                         std::shared_ptr<Child> child, Completion<std::shared_ptr<PublicChild>> completion);
    void _tryRemovingChild(SharedResultPromise<bool> promise, std::shared_ptr<Child> child, bool permanent,
                           Completion<bool> completion);

    // --- Fields, in this order -------------------------------------------------------------------------

    std::shared_ptr<SharedData> sharedData;
    // The service's id, or a "local-<n>" id for a node made on this machine.
    std::string storedId;
    std::string nodeName;
    // Seconds since 1970, as the service reports them.
    std::atomic<int64_t> created;
    std::atomic<int64_t> modified;
    std::atomic<bool> readOnly;
    // Deleted on this machine, and at the service.
    std::atomic<bool> deleted{false};
    std::atomic<bool> deletedAtBackEnd{false};
    // The flags below only ever move one way: false to true. (Side by side with the others, so that
    // the many nodes of a large tree pay no padding for them.)
    std::atomic<bool> childrenLoaded{false};
    // The node carries an id given by the service.
    std::atomic<bool> knownAtBackEnd;
    std::atomic<bool> managerShut{false};
    // Keys are "namespace#name".
    CustomDataMap nodeCustomData;
    ChildMap children;
    // The owning library, held weakly: the library owns its nodes.
    std::weak_ptr<Parent> parentLink;

private:
    template <class T>
    static void answerLogicalError(const Completion<T>& completion) {
        if (completion) {
            completion(orvexLumoLib::ValueOrError<T>(createError(kErrorLogicalError, {})));
        }
    }
};

} // namespace _orvexLumoLib
