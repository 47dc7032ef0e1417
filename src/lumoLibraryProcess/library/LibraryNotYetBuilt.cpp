// The library operations whose work is still to be built. Each answers at once: a posted operation
// with error 1 "API is not yet implemented" through its future and callback, a reader with its empty
// result, a hook through its completion. Remove an operation from here when it is built.

#include "library/LibraryImpl.h"
#include "manager/NotYetBuilt.h"
#include "manager/SharedData.h"

#include <memory>

namespace _orvexLumoLib {

using orvexLumoLib::ResultCallback;
using orvexLumoLib::ResultFuture;
using orvexLumoLib::ValueOrError;

// --- orvexLumoLib::Library ---------------------------------------------------------------------------

ResultFuture<bool> LibraryInternal::setName(const char*, ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
LibraryInternal::addElement(const char*, const char*, const std::shared_ptr<orvexLumoLib::Representation>&,
                            const std::vector<std::shared_ptr<orvexLumoLib::Representation>>&,
                            const std::vector<std::shared_ptr<orvexLumoLib::Representation>>&,
                            ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<LibraryInternal::Elements> LibraryInternal::copyElements(const ConstElements&,
                                                                      ResultCallback<Elements> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<LibraryInternal::Elements> LibraryInternal::moveElements(const Elements&,
                                                                      ResultCallback<Elements> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<bool> LibraryInternal::removeElement(const std::shared_ptr<orvexLumoLib::Element>&, bool,
                                                  ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
LibraryInternal::addGroup(const char*, const char*, const std::shared_ptr<const orvexLumoLib::Group>&,
                          ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<LibraryInternal::Groups>
LibraryInternal::addGroups(const std::vector<const char*>&, const char*,
                           const std::shared_ptr<const orvexLumoLib::Group>&,
                           ResultCallback<Groups> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<bool> LibraryInternal::removeGroups(const Groups&, bool, bool, ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<bool> LibraryInternal::orderGroups(const Groups&,
                                                const std::shared_ptr<const orvexLumoLib::Group>&,
                                                ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
LibraryInternal::copyGroup(const std::shared_ptr<orvexLumoLib::Group>&,
                           const std::shared_ptr<const orvexLumoLib::Group>&, bool,
                           ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<LibraryInternal::Groups>
LibraryInternal::copyGroups(const Groups&, const std::shared_ptr<const orvexLumoLib::Group>&, bool,
                            ResultCallback<Groups> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
LibraryInternal::moveGroup(const std::shared_ptr<orvexLumoLib::Group>&,
                           const std::shared_ptr<const orvexLumoLib::Group>&, bool,
                           ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<LibraryInternal::Groups>
LibraryInternal::moveGroups(const Groups&, const std::shared_ptr<const orvexLumoLib::Group>&, bool,
                            ResultCallback<Groups> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

OrvexMox::Optional<OrvexMox::JSONValue> LibraryInternal::customData(const char*, const char*) const {
    return {};
}

ResultFuture<bool> LibraryInternal::setCustomData(const char*, const char*, const OrvexMox::JSONValue&, bool,
                                                  ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<std::string> LibraryInternal::tempLocation(ResultCallback<std::string> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

std::vector<orvexLumoLib::CustomDataEntry> LibraryInternal::allCustomData() const {
    return {};
}

// --- Back-end hooks of LibraryImpl ----------------------------------------------------------------------

void LibraryImpl::addGroupToBackEnd(const std::shared_ptr<GroupInternal>&,
                                    Completion<std::shared_ptr<GroupInternal>> completion) {
    completeNotImplemented(completion);
}

void LibraryImpl::removeGroupsFromBackEnd(const InternalGroups&, bool, bool, Completion<bool> completion) {
    completeNotImplemented(completion);
}

void LibraryImpl::updateGroupsOrderAtBackEnd(const InternalGroups&, const std::vector<std::string>&,
                                             Completion<bool> completion) {
    completeNotImplemented(completion);
}

void LibraryImpl::updateElementsOrderWithinGroupAtBackEnd(const InternalElements&,
                                                          const std::vector<std::string>&,
                                                          std::shared_ptr<const GroupInternal>,
                                                          Completion<bool> completion) {
    completeNotImplemented(completion);
}

void LibraryImpl::omtqTempLocationFromBackEnd(Completion<std::string> completion) const {
    completeNotImplemented(completion);
}

} // namespace _orvexLumoLib
