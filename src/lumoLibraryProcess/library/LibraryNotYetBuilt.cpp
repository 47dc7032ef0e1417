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
    // The name is left unnamed because nothing reads it, so a null pointer gets the same answer as
    // a real name. The callback is moved on and must not be used here afterwards.
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// The error comes back as the return value and is not thrown, so a caller has to test the pointer
// before it goes on to change anything. No batch state is touched here.
std::shared_ptr<OrvexMox::Error> LibraryInternal::beginChanges() {
    return notImplementedError();
}

// The result type follows from the callback: a ResultCallback<bool> yields the ResultFuture<bool>
// this method promises. The same holds for the other operations that pass their callback on.
ResultFuture<bool> LibraryInternal::endChanges(ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// No member is changed before the answer, so the library is left as it was when the call came in.
ResultFuture<bool> LibraryInternal::discardChanges(ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// The filter is ignored, so a narrow filter and a default one get the same error and never a count
// of zero. sharedData.get() works in a const method because the constness of the shared pointer
// does not reach what it points to.
ResultFuture<uint64_t> LibraryInternal::count(ElementFilter, ResultCallback<uint64_t> callback) const {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// The two elements() overloads differ in the constness of the library as well as in the list type
// they answer with, so both have to be kept in step.
ResultFuture<LibraryInternal::ConstElements>
LibraryInternal::elements(ElementFilter, ResultCallback<ConstElements> callback) const {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<LibraryInternal::Elements> LibraryInternal::elements(ElementFilter,
                                                                  ResultCallback<Elements> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// The id is not looked at, so even an id that matches nothing gets this error rather than a null
// element. A caller cannot use the answer to test whether an element exists.
ResultFuture<std::shared_ptr<const orvexLumoLib::Element>>
LibraryInternal::element(const char*,
                         ResultCallback<std::shared_ptr<const orvexLumoLib::Element>> callback) const {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
LibraryInternal::element(const char*, ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// The representations come by reference and none is copied or kept, so after the call they belong
// to the caller alone, just as before. Only the callback is taken over.
ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
LibraryInternal::addElement(const char*, const char*, const std::shared_ptr<orvexLumoLib::Representation>&,
                            const std::vector<std::shared_ptr<orvexLumoLib::Representation>>&,
                            const std::vector<std::shared_ptr<orvexLumoLib::Representation>>&,
                            ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// The source list is not walked, so an empty list gets the error too and not an empty success.
ResultFuture<LibraryInternal::Elements> LibraryInternal::copyElements(const ConstElements&,
                                                                      ResultCallback<Elements> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// No source element is touched, so after the error each one is still where it was and the caller
// may keep using the pointers it passed.
ResultFuture<LibraryInternal::Elements> LibraryInternal::moveElements(const Elements&,
                                                                      ResultCallback<Elements> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// Neither the element nor the flag is read, and a null element therefore causes no dereference.
// The element stays in the library.
ResultFuture<bool> LibraryInternal::removeElement(const std::shared_ptr<orvexLumoLib::Element>&, bool,
                                                  ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// The return type has no room for an error, so the empty set looks the same to a caller as a
// library without classifiers.
std::set<std::string> LibraryInternal::classifiers() const {
    return {};
}

// An empty list is the whole answer whatever the classifier and the flag are. As there is no error
// to inspect, a caller must not conclude from it that the library has no groups.
LibraryInternal::ConstGroups LibraryInternal::groups(const char*, bool) const {
    return {};
}

LibraryInternal::Groups LibraryInternal::groups(const char*, bool) {
    return {};
}

void LibraryInternal::orderedNodes(const std::string&, ResultCallback<ConstOrderedNodes> callback) const {
    completeNotImplemented(callback);
}

void LibraryInternal::orderedNodes(const std::string&, ResultCallback<OrderedNodes> callback) {
    completeNotImplemented(callback);
}

// There is no callback parameter, so an empty one is passed and the answer is reached through the
// future alone. The result type has to be spelled out because the braces carry no type to deduce
// it from.
ResultFuture<LibraryInternal::ConstOrderedNodes> LibraryInternal::orderedNodes(const std::string&) const {
    return answerNotImplemented<ConstOrderedNodes>(sharedData.get(), {});
}

ResultFuture<LibraryInternal::OrderedNodes> LibraryInternal::orderedNodes(const std::string&) {
    return answerNotImplemented<OrderedNodes>(sharedData.get(), {});
}

// Null is the only result, so each caller has to test the pointer before using it. It gives no
// reason, and an unknown id would look no different.
std::shared_ptr<const orvexLumoLib::Group> LibraryInternal::group(const char*) const {
    return nullptr;
}

std::shared_ptr<orvexLumoLib::Group> LibraryInternal::group(const char*) {
    return nullptr;
}

// The group pointer is not dereferenced, so null is accepted like a real group and both lead to
// the same error.
ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
LibraryInternal::addGroup(const char*, const char*, const std::shared_ptr<const orvexLumoLib::Group>&,
                          ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// The list holds raw name pointers that are neither read nor copied, so the caller may free the
// strings as soon as the call returns.
ResultFuture<LibraryInternal::Groups>
LibraryInternal::addGroups(const std::vector<const char*>&, const char*,
                           const std::shared_ptr<const orvexLumoLib::Group>&,
                           ResultCallback<Groups> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// Both flags are ignored, so no combination of them removes anything, and the groups in the list
// stay as they were.
ResultFuture<bool> LibraryInternal::removeGroups(const Groups&, bool, bool, ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

ResultFuture<bool> LibraryInternal::orderGroups(const Groups&,
                                                const std::shared_ptr<const orvexLumoLib::Group>&,
                                                ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// On failure the value type is a shared pointer, but the answer is an error and not a null group,
// so callers test the result's validity first.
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

// The group's parent is left alone, so a caller that gets the error needs no step to put the group
// back.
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

// The result is a default-built Optional and not an error, so a reader sees the entry as absent.
OrvexMox::Optional<OrvexMox::JSONValue> LibraryInternal::customData(const char*, const char*) const {
    return {};
}

// The value is taken by reference and not stored, so customData() gives the same empty answer
// after this call as before it.
ResultFuture<bool> LibraryInternal::setCustomData(const char*, const char*, const OrvexMox::JSONValue&, bool,
                                                  ResultCallback<bool> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// The location travels as a string through the future, so a caller must check for the error before
// using it as a path.
ResultFuture<std::string> LibraryInternal::tempLocation(ResultCallback<std::string> callback) {
    return answerNotImplemented(sharedData.get(), std::move(callback));
}

// The empty vector agrees with customData(), which finds no single entry either. The two have to
// stay consistent when one of them changes.
std::vector<orvexLumoLib::CustomDataEntry> LibraryInternal::allCustomData() const {
    return {};
}

// --- The service's records ------------------------------------------------------------------------------

std::shared_ptr<LibraryInternal> LibraryInternal::createFromBackEndInfo(std::shared_ptr<SharedData>,
                                                                        BackEndLibraryInfo, bool) {
    // The return type is a plain pointer, so the error is thrown instead of being answered. A
    // caller that does not catch it is unwound, and the arguments taken by value are released on
    // the way.
    throw notImplementedError();
}

// Throwing keeps the bool free of a second meaning, since a plain false could not be told from an
// ordinary result. It happens before any field is written, so the library is not left half
// updated.
bool LibraryInternal::_updateWithBackEndInfo(BackEndLibraryInfo, bool, bool) {
    throw notImplementedError();
}

// --- Element queries and listeners ------------------------------------------------------------------------

void LibraryInternal::_elements(ElementFilter, Completion<Elements> callback) {
    completeNotImplemented(callback);
}

// The completion is the only way to hear the outcome because the method returns nothing. A path
// that returned without completing it would leave the caller waiting.
void LibraryInternal::_elementAsync(const std::string&,
                                    Completion<std::shared_ptr<ElementInternal>> callback) {
    completeNotImplemented(callback);
}

// The method takes no filter, and its caller learns of the failure through the completion like the
// callers of _elements().
void LibraryInternal::elementsOnMainQueue(Completion<Elements> completion) {
    completeNotImplemented(completion);
}

void LibraryInternal::_buildOrderedNodesCache(const std::string&) {}

void LibraryInternal::_notifyChildAdded(const std::shared_ptr<ElementInternal>&) {}
void LibraryInternal::_notifyChildRemoved(const std::shared_ptr<ElementInternal>&) {}
void LibraryInternal::_notifyChildUpdated(const std::shared_ptr<ElementInternal>&) {}
void LibraryInternal::_notifyGroupAdded(const std::shared_ptr<const GroupInternal>&) const {}
void LibraryInternal::_notifyGroupRemoved(const std::shared_ptr<const GroupInternal>&) const {}
void LibraryInternal::_notifyGroupUpdated(const std::shared_ptr<const GroupInternal>&) const {}
void LibraryInternal::_notifyElementsInGroupUpdated(const std::shared_ptr<const GroupInternal>&) const {}
void LibraryInternal::_notifySelfUpdated() {}

// --- Back-end hooks of LibraryImpl ----------------------------------------------------------------------

std::shared_ptr<OrvexMox::Error> LibraryImpl::_beginChangesOnBackEnd() {
    // As in beginChanges(), the error is the return value, so the public operation can hand it on
    // without a catch.
    return notImplementedError();
}

// The handler takes a library record and not a bool, yet the same helper serves it, since the
// error goes in place of whatever value the handler expects.
void LibraryImpl::_endChangesOnBackEnd(LibraryInfoHandler handler) {
    completeNotImplemented(handler);
}

void LibraryImpl::_discardChangesOnBackEnd(LibraryInfoHandler handler) {
    completeNotImplemented(handler);
}

// The completion expects the added group, but it gets the error, so it must check the result
// before it reads the group.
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

// The hook is const, so it can be called from a const library, and it reports its failure through
// the completion alone.
void LibraryImpl::omtqTempLocationFromBackEnd(Completion<std::string> completion) const {
    completeNotImplemented(completion);
}

} // namespace _orvexLumoLib
