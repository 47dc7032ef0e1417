/*
 * Answers the public calls on a representation by passing them to its main-queue half. Text, the
 * relationship, children, the element and custom data are fetched through a main-queue call that
 * returns the result, while sizes and flags are read directly on the calling thread. Changes to a
 * single child first turn the public pointer into its main-queue half and then go through the
 * queue. Each queued call loads the shared data anew, so it follows a representation that has been
 * attached to an element.
 */
#include "representation/RepresentationInternal.h"

#include "element/ElementInternal.h"
#include "foundation/CustomDataKeys.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

// The main-queue part of the representation behind a public pointer; code 2 for none.
RepresentationOmtqPtr omtqOf(const std::shared_ptr<orvexLumoLib::Representation>& representation) {
    // Each step passes a null on, so a null pointer and an object without a shared owner end in
    // the same error. The shared pointer returned keeps the child alive while the caller uses it.
    auto internal = representation ? representation->representationInternal() : nullptr;
    auto omtq = internal ? internal->sharedOmtq() : nullptr;
    if (!omtq) {
        throw predefinedError(kErrorInvalidArgument);
    }
    return omtq;
}

// Filters a list that has already been fetched, so the filter runs on the thread that asked for
// the children. An empty filter keeps each child that has an owner, and the order is unchanged.
// With three children and a filter that refuses the second, the result is the first and the third.
template <class Public>
std::vector<std::shared_ptr<Public>> publicChildren(const RepresentationOmtqList& children,
                                                    const orvexLumoLib::RepresentationFilter& filter) {
    std::vector<std::shared_ptr<Public>> kept;
    kept.reserve(children.size());
    for (const auto& child : children) {
        std::shared_ptr<RepresentationInternal> internal = child->sharedInternal();
        // A child without a shared owner is skipped, so the filter and the caller do not meet a
        // null.
        if (internal && (!filter || filter(internal))) {
            kept.push_back(std::move(internal));
        }
    }
    return kept;
}

// Internal may be const or not, and the constness of Public picks the matching virtual overload,
// so one body serves both public functions below.
template <class Internal, class Public>
std::shared_ptr<Internal> internalOf(const std::shared_ptr<Public>& representation) {
    std::shared_ptr<Internal> internal = representation ? representation->representationInternal() : nullptr;
    // Reached for a null argument and also for an object that no shared pointer owns.
    if (!internal) {
        throw createErrorWithMessage(kErrorInvalidArgument, "Invalid representation", {});
    }
    return internal;
}

} // namespace

std::shared_ptr<RepresentationInternal>
representationInternal(const std::shared_ptr<orvexLumoLib::Representation>& representation) {
    // Internal appears only in the return type, so it has to be named here.
    return internalOf<RepresentationInternal>(representation);
}

std::shared_ptr<const RepresentationInternal>
representationInternal(const std::shared_ptr<const orvexLumoLib::Representation>& representation) {
    return internalOf<const RepresentationInternal>(representation);
}

// This is only the starting value: the link is atomic because setSharedData may replace it while
// getters on other threads load it.
RepresentationInternal::RepresentationInternal(std::shared_ptr<SharedData> sharedData)
    : sharedDataLink(std::move(sharedData)) {}

RepresentationInternal::~RepresentationInternal() = default;

// --- Read on the main queue -----------------------------------------------------------------------------

std::string RepresentationInternal::id() const {
    // The shared data is loaded for this one call. After setSharedData the next call uses the new
    // data, while a call already under way keeps what it loaded.
    return executeOmtqMemberFunctionNoParams<0>(currentSharedData(), this, &RepresentationOmtq::id_);
}

std::string RepresentationInternal::type() const {
    return executeOmtqMemberFunctionNoParams<0>(currentSharedData(), this, &RepresentationOmtq::type_);
}

orvexLumoLib::eRepresentationRelationship RepresentationInternal::relationship() const {
    return executeOmtqMemberFunctionNoParams<0>(currentSharedData(), this,
                                                &RepresentationOmtq::relationship_);
}

std::string RepresentationInternal::url() const {
    return executeOmtqMemberFunctionNoParams<0>(currentSharedData(), this, &RepresentationOmtq::url_);
}

std::string RepresentationInternal::contentHash() const {
    return executeOmtqMemberFunctionNoParams<0>(currentSharedData(), this, &RepresentationOmtq::contentHash_);
}

std::vector<std::shared_ptr<const orvexLumoLib::Representation>>
RepresentationInternal::children(const orvexLumoLib::RepresentationFilter& filter) const {
    // The list is fetched first and filtered afterwards, outside the main-queue call. Asking for
    // const Representation makes the children read-only for the caller.
    return publicChildren<const Representation>(
        executeOmtqMemberFunctionNoParams<0>(currentSharedData(), this, &RepresentationOmtq::children_),
        filter);
}

std::vector<std::shared_ptr<orvexLumoLib::Representation>>
RepresentationInternal::children(const orvexLumoLib::RepresentationFilter& filter) {
    return publicChildren<Representation>(
        executeOmtqMemberFunctionNoParams<0>(currentSharedData(), this, &RepresentationOmtq::children_),
        filter);
}

std::shared_ptr<orvexLumoLib::Element> RepresentationInternal::element() {
    return executeOmtqMemberFunctionNoParams<0>(currentSharedData(), this, &RepresentationOmtq::element_);
}

std::shared_ptr<const orvexLumoLib::Element> RepresentationInternal::element() const {
    return executeOmtqMemberFunctionNoParams<0>(currentSharedData(), this, &RepresentationOmtq::element_);
}

std::vector<orvexLumoLib::CustomDataEntry> RepresentationInternal::allCustomData() const {
    // Only the fetch goes through the main queue; turning the result into public entries happens
    // on the calling thread.
    return customDataEntries(
        executeOmtqMemberFunctionNoParams<0>(currentSharedData(), this, &RepresentationOmtq::allCustomData_));
}

// --- Read on the calling thread --------------------------------------------------------------------------

bool RepresentationInternal::isFullSize() const {
    // Reads the field without waiting for the main queue, as do the getters below. Two of them
    // called in a row are two separate reads, so width and height are not taken as one snapshot.
    return omtqPointer()->fullSize;
}
uint64_t RepresentationInternal::width() const {
    return omtqPointer()->storedWidth;
}
uint64_t RepresentationInternal::height() const {
    return omtqPointer()->storedHeight;
}
uint64_t RepresentationInternal::contentLength() const {
    return omtqPointer()->storedContentLength;
}
bool RepresentationInternal::hasLocalPath() const {
    // Reads the flag and leaves the path string alone, since this runs outside the main queue.
    return omtqPointer()->hasPath;
}
bool RepresentationInternal::isExternalLink() const {
    return omtqPointer()->externalLink;
}
bool RepresentationInternal::isFileBased() const {
    return omtqPointer()->fileBased;
}
// Goes through the main-queue half's own method, unlike the two getters below, which read one flag
// each.
bool RepresentationInternal::isMarkedDeleted() const {
    return omtqPointer()->isMarkedDeleted_();
}
bool RepresentationInternal::isDeleted() const {
    return omtqPointer()->deleted;
}
bool RepresentationInternal::isDeletedAtBackEnd() const {
    return omtqPointer()->deletedAtBackEnd;
}

// --- Single-child changes
// -----------------------------------------------------------------------------------

void RepresentationInternal::addChild(const std::shared_ptr<Representation>& child) {
    // The child is resolved before the queued call begins, so a null child throws on the calling
    // thread and this representation's children are not touched.
    executeOmtqVoidMemberFunctionWithParams<1>(currentSharedData(), this, &RepresentationOmtq::addChild_,
                                               omtqOf(child));
}

void RepresentationInternal::removeChild(const std::shared_ptr<Representation>& child) {
    // Resolves the child first, as addChild does, so an invalid pointer is refused before anything
    // is queued.
    executeOmtqVoidMemberFunctionWithParams<1>(currentSharedData(), this, &RepresentationOmtq::removeChild_,
                                               omtqOf(child));
}

} // namespace _orvexLumoLib
