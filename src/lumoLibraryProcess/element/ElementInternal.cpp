/*
 * Holds an element's state and answers questions about it. The public getters run their
 * underscore-named counterparts on the main queue and wait, so the state is read on one queue
 * whichever thread asks. Lists of representations are copied there and then filtered on the
 * calling thread. The specific getters, primary, rendition and alternate, all go through that one
 * list with a relationship test put before the caller's filter.
 */
#include "element/ElementInternal.h"

#include "foundation/ArgumentValidation.h"
#include "foundation/CustomDataKeys.h"
#include "foundation/StringUtilities.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "representation/RepresentationInternal.h"

#include <orvexLumoLib/Error.h>
#include <utility>

namespace _orvexLumoLib {

namespace {

using orvexLumoLib::Representation;
using orvexLumoLib::RepresentationFilter;

// Keeps the representations the filter accepts, in their order, as pointers of the caller's constness.
template <class Public>
std::vector<std::shared_ptr<Public>> filtered(const RepresentationInternalList& representations,
                                              const RepresentationFilter& filter) {
    std::vector<std::shared_ptr<Public>> kept;
    for (const auto& representation : representations) {
        // An empty filter accepts everything; the check also avoids calling an empty function
        // object, which would throw.
        if (!filter || filter(representation)) {
            kept.push_back(representation);
        }
    }
    return kept;
}

// Accepts the relationship, and then what the caller's filter accepts.
RepresentationFilter withRelationship(orvexLumoLib::eRepresentationRelationship relationship,
                                      RepresentationFilter filter) {
    // The returned filter owns a copy of the caller's, so it may outlive the argument. The
    // relationship is tested first, so the caller's filter sees matching representations alone.
    return [relationship,
            filter = std::move(filter)](const std::shared_ptr<const Representation>& representation) {
        return representation->relationship() == relationship && (!filter || filter(representation));
    };
}

// The sole entry, or null when there is none or more than one: with two primaries the answer is
// null rather than an arbitrary pick.
template <class Public>
std::shared_ptr<Public> onlyOne(std::vector<std::shared_ptr<Public>> representations) {
    return representations.size() == 1 ? std::move(representations.front()) : nullptr;
}

// Clears the local content path of a representation and of its descendants; code 3 for a deleted one.
void discardLocalPaths(RepresentationOmtq& representation) {
    // A deleted representation anywhere in the tree ends the walk with the error; paths cleared
    // before it was reached stay cleared.
    if (representation.isMarkedDeleted_()) {
        throw createError(kErrorComponentDeleted, {});
    }
    // The path and its flag are reset together so that they keep agreeing. The recursion then
    // covers children at any depth.
    representation.localPath.clear();
    representation.hasPath = false;
    for (const auto& [id, child] : representation.childrenById) {
        discardLocalPaths(*child);
    }
}

} // namespace

// The tag set starts empty but never null, since readers such as the JSON writer dereference it
// without a check.
ElementInternal::ElementInternal(std::shared_ptr<SharedData> data, std::string id, std::string name,
                                 std::string type, int64_t createdDate, int64_t modifiedDate, bool isReadOnly,
                                 bool notYetOnBackEnd)
    : Node(std::move(data), std::move(id), std::move(name), createdDate, modifiedDate, isReadOnly,
           notYetOnBackEnd)
    , elementType(std::move(type))
    , elementTags(std::make_shared<std::set<std::string>>()) {
    // An element's representations are known from the start.
    childrenLoaded = true;
}

ElementInternal::~ElementInternal() = default;

std::shared_ptr<const orvexLumoLib::Element> ElementInternal::asElement() const {
    return _sharedSelf();
}
std::shared_ptr<orvexLumoLib::Element> ElementInternal::asElement() {
    return _sharedSelf();
}

// --- Getters: main queue, blocking ------------------------------------------------------------------------

std::string ElementInternal::id() const {
    return TReturnOnMainTQ(this, &ElementInternal::_id);
}
std::string ElementInternal::elementRef() const {
    return TReturnOnMainTQ(this, &ElementInternal::_elementRef);
}
std::string ElementInternal::name() const {
    return TReturnOnMainTQ(this, &ElementInternal::_name);
}
std::string ElementInternal::type() const {
    return TReturnOnMainTQ(this, &ElementInternal::_type);
}
std::set<std::string> ElementInternal::tags() const {
    return TReturnOnMainTQ(this, &ElementInternal::_tags);
}

std::shared_ptr<const orvexLumoLib::Library> ElementInternal::library() const {
    // An element's parent node is its library; the pointer is null while the element is in none.
    return TReturnOnMainTQ(this, &Node::_parent);
}

std::shared_ptr<orvexLumoLib::Library> ElementInternal::library() {
    return TReturnOnMainTQ(this, &Node::_parent);
}

std::string ElementInternal::order(const std::shared_ptr<const orvexLumoLib::Group>& group) const {
    // The null test comes first because `group` is dereferenced below to get its shared self,
    // before the main queue is involved.
    if (!group) {
        throw predefinedError(kErrorInvalidArgument);
    }
    return TReturnOnMainTQ(this, &ElementInternal::_order, group->sharedSelf());
}

bool ElementInternal::discardLocalContent() {
    return TReturnOnMainTQ(this, &ElementInternal::_discardLocalContent);
}

// --- Representations, read
// ----------------------------------------------------------------------------------

std::vector<std::shared_ptr<orvexLumoLib::Representation>>
ElementInternal::representations(const RepresentationFilter& filter) {
    // The typed member pointer selects the non-const one of two overloads, which a bare address
    // could not do. The list is complete before `filtered` starts, so the caller's filter runs on
    // the calling thread and does not hold up the main queue.
    RepresentationInternalList (ElementInternal::*vector)() = &ElementInternal::_representationsVector;
    return filtered<Representation>(TReturnOnMainTQ(this, vector), filter);
}

std::vector<std::shared_ptr<const orvexLumoLib::Representation>>
ElementInternal::representations(const RepresentationFilter& filter) const {
    ConstRepresentationInternalList (ElementInternal::*vector)() const =
        &ElementInternal::_representationsVector;
    // This repeats the loop of `filtered`, whose parameter is a list of non-const pointers; here
    // the list is a temporary of const ones, so its entries can be moved.
    std::vector<std::shared_ptr<const Representation>> kept;
    for (auto& representation : TReturnOnMainTQ(this, vector)) {
        if (!filter || filter(representation)) {
            kept.push_back(std::move(representation));
        }
    }
    return kept;
}

std::shared_ptr<const orvexLumoLib::Representation> ElementInternal::primaryRepresentation() const {
    // The empty braces stand for no further filter. The result is null unless exactly one
    // representation has the primary relationship.
    return onlyOne(representations(withRelationship(orvexLumoLib::kPrimary, {})));
}

std::shared_ptr<orvexLumoLib::Representation> ElementInternal::primaryRepresentation() {
    return onlyOne(representations(withRelationship(orvexLumoLib::kPrimary, {})));
}

std::vector<std::shared_ptr<const orvexLumoLib::Representation>>
ElementInternal::renditionRepresentations(const RepresentationFilter& filter) const {
    return representations(withRelationship(orvexLumoLib::kRendition, filter));
}

std::vector<std::shared_ptr<orvexLumoLib::Representation>>
ElementInternal::renditionRepresentations(const RepresentationFilter& filter) {
    return representations(withRelationship(orvexLumoLib::kRendition, filter));
}

std::vector<std::shared_ptr<const orvexLumoLib::Representation>>
ElementInternal::alternateRepresentations(const RepresentationFilter& filter) const {
    return representations(withRelationship(orvexLumoLib::kAlternate, filter));
}

std::vector<std::shared_ptr<orvexLumoLib::Representation>>
ElementInternal::alternateRepresentations(const RepresentationFilter& filter) {
    return representations(withRelationship(orvexLumoLib::kAlternate, filter));
}

std::shared_ptr<const orvexLumoLib::Representation> ElementInternal::representation(const char* id) const {
    std::shared_ptr<const RepresentationInternal> (ElementInternal::*lookup)(const std::string&) const =
        &ElementInternal::_representation;
    // A null id is looked up as the empty string instead of being dereferenced. Surrounding blanks
    // are trimmed, so " abc " finds the representation stored as "abc".
    return TReturnOnMainTQ(this, lookup, trim(id ? id : ""));
}

std::shared_ptr<orvexLumoLib::Representation> ElementInternal::representation(const char* id) {
    std::shared_ptr<RepresentationInternal> (ElementInternal::*lookup)(const std::string&) =
        &ElementInternal::_representation;
    return TReturnOnMainTQ(this, lookup, trim(id ? id : ""));
}

// --- The element's own operations ------------------------------------------------------------------------

std::string ElementInternal::jsonText(const RepresentationInternalList& representations) const {
    // The base element has no JSON form and returns an empty string; ElementImpl overrides this
    // with the real text.
    return {};
}

void ElementInternal::_getRenditionPathFromBackEnd(uint64_t size, bool useCache,
                                                   Completion<std::string> callback) {
    // The default answers at once, on the calling thread, so a completion is heard even from an
    // element that cannot fetch renditions.
    callback(orvexLumoLib::ValueOrError<std::string>(predefinedError(kErrorNotImplemented)));
}

bool ElementInternal::_isBatchingChanges() const {
    // An element has no batch of its own: it is in one while its library is, and an element
    // without a library never is. The parent is looked up on the main queue, where that link is
    // kept.
    return executeFunctionNoParams<bool>(sharedData->mainQueue, [this] {
        auto owner = _parent();
        return owner && owner->_isBatchingChanges();
    });
}

// --- Main queue
// ----------------------------------------------------------------------------------------------

void ElementInternal::_attachRepresentation(const std::shared_ptr<RepresentationInternal>& representation,
                                            orvexLumoLib::eRepresentationRelationship relationship) {
    // Must run on the main queue. The relationship is stored before the representation joins the
    // children, and the link back to the element is set after; both directions are needed, as
    // reportUsage checks the link while lookups go through the children. A child already stored
    // under the same id is replaced.
    auto self = _sharedSelf();
    auto* omtq = representation->omtqPointer();
    omtq->storedRelationship = relationship;
    children.insert_or_assign(omtq->storedId, representation);
    omtq->_setElement(self);
    // A representation an element's earlier set left behind joins this one as a live representation.
    omtq->_markDeleted(false, false);
}

RepresentationInternalList ElementInternal::_representationsVector() {
    RepresentationInternalList vector;
    vector.reserve(children.size());
    for (const auto& [id, representation] : children) {
        vector.push_back(representation);
        // Moves the primary to the front while the list grows. With children a, b and c in map
        // order and b the primary, the list goes a, then a b, swapped to b a, then b a c. If c is
        // the primary, a b c becomes c b a, so the others need not stay in order. With a single
        // child there is nothing to swap.
        if (children.size() > 1 &&
            representation->omtqPointer()->storedRelationship == orvexLumoLib::kPrimary) {
            std::swap(vector.front(), vector.back());
        }
    }
    return vector;
}

ConstRepresentationInternalList ElementInternal::_representationsVector() const {
    // Casting away const is harmless, as the other overload just reads; the copy then turns the
    // entries into pointers to const.
    auto vector = const_cast<ElementInternal*>(this)->_representationsVector();
    return {vector.begin(), vector.end()};
}

std::shared_ptr<RepresentationInternal> ElementInternal::_representation(const std::string& id) {
    // Searches the element's direct children alone, not the representations nested below them; an
    // unknown id gives null.
    auto entry = children.find(id);
    return entry == children.end() ? nullptr : entry->second;
}

std::shared_ptr<const RepresentationInternal> ElementInternal::_representation(const std::string& id) const {
    return const_cast<ElementInternal*>(this)->_representation(id);
}

bool ElementInternal::_discardLocalContent() {
    // The state check precedes the content check, so an unusable element throws even when it has
    // no local content and would otherwise return false.
    _ensureUsable();
    if (!hasLocalContent()) {
        return false;
    }
    // The walk starts at each direct child and descends from there. True tells that the element
    // may hold local content, not that a path was actually set.
    for (const auto& [id, representation] : children) {
        discardLocalPaths(*representation->omtqPointer());
    }
    return true;
}

// Throws instead of returning a flag, so callers place it ahead of the change it guards. It reads
// `readOnly` directly and therefore belongs on the main queue.
void ElementInternal::_checkNotReadOnly() const {
    if (readOnly) {
        throw createError(kErrorReadOnly, {});
    }
}

} // namespace _orvexLumoLib
