/*
 * Keeps a tree of representations consistent while children are added, removed or filed under
 * another id, and carries the element link and the deleted flags through that tree. A child is
 * held twice, in a map by stored id and in an ordered list, so a change of membership has to reach
 * both. Adding and removing are refused once the representation is attached to an element or
 * marked deleted. Their checks come before the first change, so a refused call leaves the tree as
 * it was.
 */
#include "representation/RepresentationOmtq.h"

#include "element/ElementInternal.h"
#include "representation/RepresentationInternal.h"
#include "representation/RepresentationTreeWalk.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

// hasPath is taken from localPath because path has been moved from by then. This relies on
// localPath being declared before hasPath, as members initialise in declaration order.
RepresentationOmtq::RepresentationOmtq(std::string id, std::string type, std::string path, std::string url,
                                       bool isFileBased, bool isExternalLink, bool isFullSize, uint64_t width,
                                       uint64_t height,
                                       orvexLumoLib::eRepresentationRelationship relationship,
                                       bool madeLocally)
    : storedId(std::move(id))
    , mediaType(std::move(type))
    , storedRelationship(relationship)
    , fullSize(isFullSize)
    , storedWidth(width)
    , storedHeight(height)
    , localPath(std::move(path))
    , storedUrl(std::move(url))
    , externalLink(isExternalLink)
    , fileBased(isFileBased)
    , knownToBackEnd(!madeLocally)
    , hasPath(!localPath.empty()) {}

// Counts as made locally, so id_() gives an empty string until knownToBackEnd is set, although
// storedId already holds the id.
RepresentationOmtq::RepresentationOmtq(std::string id, std::string type)
    : RepresentationOmtq(std::move(id), std::move(type), {}, {}, false, false, false, 0, 0,
                         orvexLumoLib::kInvalid, true) {}

RepresentationOmtq::~RepresentationOmtq() = default;

std::string RepresentationOmtq::id_() const {
    return knownToBackEnd ? storedId : std::string();
}

// --- Children -------------------------------------------------------------------------------------------

void RepresentationOmtq::addChild_(const RepresentationOmtqPtr& child) {
    if (isAttached_()) {
        throw createError(kErrorRepresentationImmutable, {});
    }
    if (isMarkedDeleted_()) {
        throw createError(kErrorComponentDeleted, {});
    }
    if (child->isAttached_()) {
        throw createError(kErrorAlreadyAttached, {});
    }
    if (child->isMarkedDeleted_()) {
        throw createError(kErrorComponentDeleted, {});
    }
    if (fileBased) {
        throw predefinedError(kErrorFileRepresentationChild);
    }
    if (!isBackEndImplementation()) {
        throw predefinedError(kErrorNotImplemented);
    }
    // A representation among its own descendants would make every walk of the tree endless.
    if (child->holdsInTree(this)) {
        throw predefinedError(kErrorInvalidArgument);
    }
    checkNoOtherParent(*child);
    auto filed = childrenById.find(child->storedId);
    // A child that is already filed here matches neither branch, so adding it twice leaves one
    // entry in the map and one in the list.
    if (filed == childrenById.end()) {
        childrenById.emplace(child->storedId, child);
        childList.push_back(child);
    } else if (filed->second != child) {
        // Another child under the same id gives way to the new one, in its place in the order.
        std::replace(childList.begin(), childList.end(), filed->second, child);
        // Has to run while filed->second is still the old child. Otherwise the old one would keep
        // pointing here and checkNoOtherParent would refuse it elsewhere. It loses only its parent
        // link and is not marked deleted, unlike in removeChild_.
        releaseChild(*filed->second);
        filed->second = child;
    }
    adoptChild(*child);
    child->storedRelationship = orvexLumoLib::kChild;
}

// An expired parent link does not block the child, and neither does this representation being the
// parent already.
void RepresentationOmtq::checkNoOtherParent(const RepresentationOmtq& child) const {
    const auto parent = child.parentNode.lock();
    if (parent && parent.get() != this) {
        throw createError(kErrorAlreadyAttached, {});
    }
}

// The link is weak because the parent holds the child strongly, and two strong links would keep
// both alive. Without a shared owner it stays empty.
void RepresentationOmtq::adoptChild(RepresentationOmtq& child) {
    const auto self = sharedInternal();
    child.parentNode = self ? self->sharedOmtq() : nullptr;
}

void RepresentationOmtq::removeChild_(const RepresentationOmtqPtr& child) {
    if (isAttached_()) {
        throw createError(kErrorRepresentationImmutable, {});
    }
    if (isMarkedDeleted_()) {
        throw createError(kErrorComponentDeleted, {});
    }
    auto filed = childrenById.find(child->storedId);
    // A different object filed under the same id is refused too, so a lookalike cannot remove the
    // real child.
    if (filed == childrenById.end() || filed->second != child) {
        throw createError(kErrorNotAChild, {});
    }
    childrenById.erase(filed);
    childList.erase(std::find(childList.begin(), childList.end(), child));
    releaseChild(*child);
    // Either flag makes isMarkedDeleted_ true, so the removed child and its descendants can no
    // longer be added anywhere through addChild_.
    child->_detach(false, true);
}

// Compares addresses, not ids, and includes the starting node, so a representation cannot become
// its own child. If A holds B, B.addChild_(A) walks A, meets B and is refused.
bool RepresentationOmtq::holdsInTree(const RepresentationOmtq* node) const {
    bool held = false;
    walkRepresentationTree(*this, false, [&](const RepresentationOmtq& visited, std::size_t) {
        held = held || &visited == node;
    });
    return held;
}

void RepresentationOmtq::_rekeyChild(const std::string& newId, const RepresentationOmtqPtr& child) {
    const auto filed = child ? childrenById.find(child->storedId) : childrenById.end();
    if (filed == childrenById.end() || filed->second != child) {
        throw predefinedError(kErrorNotAChild);
    }
    // Without this early return the check below would find the child itself under newId and throw.
    if (newId == child->storedId) {
        return;
    }
    // Another child under the new id would be dropped from the map while it stays in the order.
    if (childrenById.contains(newId)) {
        throw predefinedError(kErrorInvalidArgument);
    }
    // Only the map entry moves, for example from "local-3" to "r7"; the list keeps the child in
    // its place. The key and storedId must change together, since later lookups go by storedId.
    childrenById.erase(filed);
    childrenById.emplace(newId, child);
    child->storedId = newId;
}

// --- Element link and deletion ----------------------------------------------------------------------------

bool RepresentationOmtq::_isElementBatchingChanges() const {
    const auto element = _element();
    return element && element->_isBatchingChanges();
}

void RepresentationOmtq::_setElement(const std::shared_ptr<ElementInternal>& element) {
    walkRepresentationTree(*this, false, [&](RepresentationOmtq& node, std::size_t) {
        node.owningElement = element;
        // A null element clears the link but leaves the shared data set earlier in place.
        if (element) {
            node.internalPointer()->setSharedData(element->sharedData);
        }
    });
}

void RepresentationOmtq::_markDeleted(bool deletedFlag, bool deletedAtBackEndFlag) {
    walkRepresentationTree(*this, false, [&](RepresentationOmtq& node, std::size_t) {
        node.deleted = deletedFlag;
        node.deletedAtBackEnd = deletedAtBackEndFlag;
    });
}

// Leaves the parent link alone, so removeChild_ releases that separately.
void RepresentationOmtq::_detach(bool deletedFlag, bool deletedAtBackEndFlag) {
    walkRepresentationTree(*this, false, [&](RepresentationOmtq& node, std::size_t) {
        node.owningElement.reset();
        node.deleted = deletedFlag;
        node.deletedAtBackEnd = deletedAtBackEndFlag;
    });
}

} // namespace _orvexLumoLib
