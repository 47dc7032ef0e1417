/*
 * Makes new local groups from checked text, writes their creation body and sends changes of a
 * group's name and order to the library service. An order change takes one of two paths: while the
 * library is batching, the group takes the new order at once and goes back to the old one if the
 * request fails; otherwise it changes only when the service's record arrives. Exceptions do not
 * leave create or updateOrderAtBackEnd but become error results.
 */
#include "group/GroupImpl.h"

#include "element/AsyncOperation.h"
#include "element/JsonBodyWriters.h"
#include "element/NodeRename.h"
#include "element/NodeRequests.h"
#include "foundation/ArgumentValidation.h"
#include "foundation/Clock.h"
#include "foundation/Identifiers.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"
#include "records/BackEndGroupInfo.h"

#include <orvexLumoLib/Error.h>
#include <sstream>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

namespace {

constexpr char kGroupsCollection[] = "groups";

} // namespace

GroupImpl::~GroupImpl() = default;

ValueOrError<std::shared_ptr<GroupInternal>> GroupImpl::create(const std::shared_ptr<SharedData>& sharedData,
                                                               const char* name, const char* order,
                                                               const char* classifier) {
    // The checks report bad input by throwing, and the catch turns that into the returned error,
    // so no group is made from partly valid arguments.
    try {
        auto groupName = checkedName(name);
        auto groupOrder =
            checkedTrimmedString(order, kErrorInvalidArgument, "order can't be null", "order can't be empty");
        // The default replaces only a null classifier; an empty string goes into the check as it
        // is.
        auto groupClassifier =
            checkedTrimmedString(classifier ? classifier : "$default", kErrorInvalidArgument,
                                 "classifier can't be null", "classifier can't be empty");
        // Read once, so that the created and modified dates of a new group are equal.
        const auto now = secondsSinceEpoch();
        // The flags say not read-only and local; the empty last argument means no parent group.
        return factoryCreateGroup(sharedData, generateLocalId(), groupName, groupOrder, groupClassifier, now,
                                  now, false, true, "");
    } catch (...) {
        return ValueOrError<std::shared_ptr<GroupInternal>>(Detail::errorOfCurrentException());
    }
}

std::string GroupImpl::toJson() const {
    std::ostringstream body;
    body << '{';
    writeJsonStringMember(body, "name", nodeName, true);
    writeJsonStringMember(body, "order", orderKey, false);
    writeJsonStringMember(body, "classifier", groupClassifier, false);
    // A top-level group leaves the member out instead of sending an empty id.
    if (!parentGroupId.empty()) {
        writeJsonStringMember(body, "parent_id", parentGroupId, false);
    }
    body << '}';
    return body.str();
}

void GroupImpl::updateNameAtBackEnd(const std::string& name, Completion<NameAndModified> completion) {
    renameAtBackEnd(*this, kGroupsCollection, name, getRequiredUint64, completion);
}

void GroupImpl::updateOrderAtBackEnd(const std::string& order,
                                     Completion<std::shared_ptr<GroupInternal>> completion) {
    using Result = ValueOrError<std::shared_ptr<GroupInternal>>;
    try {
        auto library = _library();
        if (!library) {
            throw createError(kErrorComponentDeleted, {});
        }
        // The answer callbacks hold this pointer, so the group lives at least until the request is
        // answered.
        std::shared_ptr<GroupInternal> self = shared_from_this();
        auto path = nodeResourcePath(kGroupsCollection, storedId);
        auto body = oneStringMemberBody("order", order);
        if (library->_isBatchingChanges()) {
            // Kept for the callback, which needs the old order if the service refuses the change.
            auto previous = orderKey;
            orderKey = order;
            queueLibraryRequest(*library, HTTPRequestData::makePut(
                                              path, body, [self, previous](const RapidJsonOrError& answer) {
                                                  if (!answer.isValid()) {
                                                      // The group's fields belong to the main queue, so
                                                      // the rollback is posted there. The library's
                                                      // ordered lists are dropped as well, since they may
                                                      // have been sorted by the order now taken back.
                                                      self->_postOnMainQueue([self, previous] {
                                                          self->_setOrderValue(previous);
                                                          if (auto owner = self->_library()) {
                                                              owner->_invalidateOrderedNodesCache();
                                                          }
                                                      });
                                                  }
                                              }));
            // Answers without waiting for the service: success here means that the request was
            // queued, not that the change was accepted.
            answerOn<std::shared_ptr<GroupInternal>>(sharedData->callbackQueue, completion, Result(self));
            return;
        }
        queueLibraryRequest(
            *library,
            HTTPRequestData::makePut(path, body, [self, completion](const RapidJsonOrError& answer) {
                // Nothing has to be undone on this path, because orderKey was not touched before
                // the request.
                if (!answer.isValid()) {
                    completion(Result(answer.error()));
                    return;
                }
                // The answer is the group's record; the group takes it on the main queue.
                takeOnMainQueue<std::shared_ptr<GroupInternal>>(
                    self, &SharedDataOmtq::callbackQueue, completion, [self, answer] {
                        // Passes the group's own readOnly back in, so that taking the record
                        // leaves this flag as it was.
                        self->updateFromBackEndInfo(BackEndGroupInfo::createFromJson(answer.value()),
                                                    self->readOnly);
                        return Result(self);
                    });
            }));
    } catch (...) {
        // Covers a failure before or while queueing, such as the deleted library above; the caller
        // hears of it through the completion, not through an exception.
        answerOn<std::shared_ptr<GroupInternal>>(sharedData->callbackQueue, completion,
                                                 Result(Detail::errorOfCurrentException()));
    }
}

} // namespace _orvexLumoLib
