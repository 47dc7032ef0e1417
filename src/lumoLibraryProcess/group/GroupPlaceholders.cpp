// Operations of groups whose behaviour is not built yet. Each answers "API is not yet implemented"
// (code 1) the way the operation reports its failures.

#include "group/GroupImpl.h"
#include "group/GroupInternal.h"
#include "manager/SharedData.h"

#include <orvexLumoLib/Group.h>

namespace _orvexLumoLib {

namespace {

// Makes the promise, answers it with the error and returns its future. With a group, notifyError
// receives both promise and callback; with null there is no object to notify through, so only the
// future carries the answer and the callback isn't called.
orvexLumoLib::ResultFuture<bool> notImplemented(const GroupInternal* group,
                                                orvexLumoLib::ResultCallback<bool> callback) {
    auto promise = std::make_shared<ResultPromise<bool>>();
    auto future = promise->get_future();
    if (group) {
        group->notifyError<bool>(promise, std::move(callback), predefinedError(kErrorNotImplemented));
    } else {
        // The error travels as a value inside ValueOrError, not as an exception, so the caller has
        // to test the result it gets from the future.
        promise->set_value(orvexLumoLib::ValueOrError<bool>(predefinedError(kErrorNotImplemented)));
    }
    return future;
}

} // namespace

// Neither the elements nor the reference is looked at, so an empty list or a null reference gets
// the same answer as a full request.
orvexLumoLib::ResultFuture<bool>
GroupInternal::moveElements(const std::vector<std::shared_ptr<orvexLumoLib::Element>>& elements,
                            const std::shared_ptr<const orvexLumoLib::Element>& reference,
                            orvexLumoLib::ResultCallback<bool> callback) {
    return notImplemented(this, std::move(callback));
}

// The node list is taken by value and released on return; no node is moved or changed.
orvexLumoLib::ResultFuture<bool>
GroupInternal::moveOrderedNodes(OrderedNodeList nodes,
                                const std::shared_ptr<const orvexLumoLib::OrderedNode>& reference,
                                orvexLumoLib::ResultCallback<bool> callback) {
    return notImplemented(this, std::move(callback));
}

orvexLumoLib::ResultFuture<bool>
GroupInternal::removeElements(const std::vector<std::shared_ptr<orvexLumoLib::Element>>& elements,
                              orvexLumoLib::ResultCallback<bool> callback) {
    return notImplemented(this, std::move(callback));
}

orvexLumoLib::ResultFuture<bool>
GroupInternal::removeOrderedNodes(OrderedNodeList nodes, orvexLumoLib::ResultCallback<bool> callback) {
    return notImplemented(this, std::move(callback));
}

orvexLumoLib::ResultFuture<bool> GroupInternal::setOrder(const char* order,
                                                         orvexLumoLib::ResultCallback<bool> callback) {
    return notImplemented(this, std::move(callback));
}

// There is no future here, so the completion is the only way out for the answer, and an empty one
// means nobody hears it. It runs in place, before this method returns, so a caller must be ready
// for the answer during its own call.
void GroupImpl::updateNameAtBackEnd(const std::string& name, Completion<NameAndModified> completion) {
    if (completion) {
        completion(orvexLumoLib::ValueOrError<NameAndModified>(predefinedError(kErrorNotImplemented)));
    }
}

// Answers in place too. When GroupInternal::_setOrder gets here, its handler finds an invalid
// answer, passes the error to notifyError and returns, so neither _updateFrom nor the clearing of
// the library's ordered nodes cache takes place.
void GroupImpl::updateOrderAtBackEnd(const std::string& order,
                                     Completion<std::shared_ptr<GroupInternal>> completion) {
    if (completion) {
        completion(orvexLumoLib::ValueOrError<std::shared_ptr<GroupInternal>>(
            predefinedError(kErrorNotImplemented)));
    }
}

// The braces build a string of length zero, not the JSON text of an empty object, so the result
// can't stand as a JSON value by itself.
std::string GroupImpl::toJson() const {
    return {};
}

} // namespace _orvexLumoLib

namespace orvexLumoLib {

namespace {

// Turns a null group into a null pointer, which notImplemented accepts. The pointer owns nothing:
// the functions below use it at once, while their caller still holds the group, and it shouldn't
// be kept beyond that.
_orvexLumoLib::GroupInternal* internalOf(const std::shared_ptr<Group>& group) {
    return group ? group->sharedSelf().get() : nullptr;
}

} // namespace

// A null group doesn't throw here: internalOf passes null on and the error arrives through the
// future alone. The same holds for the three functions that follow.
ResultFuture<bool> Group::moveElementsToGroup(const std::shared_ptr<Group>& group,
                                              const std::vector<std::shared_ptr<Element>>& elements,
                                              const std::shared_ptr<const Element>& reference,
                                              ResultCallback<bool> callback) {
    return _orvexLumoLib::notImplemented(internalOf(group), std::move(callback));
}

ResultFuture<bool> Group::moveOrderedNodesToGroup(const std::shared_ptr<Group>& group,
                                                  std::vector<std::shared_ptr<OrderedNode>> nodes,
                                                  const std::shared_ptr<const OrderedNode>& reference,
                                                  ResultCallback<bool> callback) {
    return _orvexLumoLib::notImplemented(internalOf(group), std::move(callback));
}

ResultFuture<bool> Group::removeElementsFromGroup(const std::shared_ptr<Group>& group,
                                                  const std::vector<std::shared_ptr<Element>>& elements,
                                                  ResultCallback<bool> callback) {
    return _orvexLumoLib::notImplemented(internalOf(group), std::move(callback));
}

ResultFuture<bool> Group::removeOrderedNodesFromGroup(const std::shared_ptr<Group>& group,
                                                      std::vector<std::shared_ptr<OrderedNode>> nodes,
                                                      ResultCallback<bool> callback) {
    return _orvexLumoLib::notImplemented(internalOf(group), std::move(callback));
}

} // namespace orvexLumoLib
