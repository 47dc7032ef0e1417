#pragma once

// The element's state and its main-queue workers. The element is a node of the manager's tree: its
// parent is its library and its children are its representations, filed under their stored ids.
// `ElementImpl` adds the back-end operations as requests to the library service.
//
// Element state belongs to the main queue, except what the node keeps atomic (dates, deleted, read-only
// and shut flags), which getters read on any thread.

#include "group/GroupOrderMap.h"
#include "manager/TNode.h"
#include "records/BackEndElementInfo.h"
#include "records/BackEndRepresentationInfo.h"
#include "representation/RepresentationOmtq.h"

#include <OrvexMox/JSONValue.h>
#include <OrvexMox/Optional.h>
#include <cstdint>
#include <memory>
#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/RepresentationRelationship.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace _orvexLumoLib {

class ElementImpl;
class GroupInternal;
class LibraryInternal;
class ManagerInternal;
class RepresentationInternal;
class SharedData;

// An element's tags. The set is never changed in place: a new set replaces the pointer.
using Tags = std::shared_ptr<std::set<std::string>>;
using RepresentationInternalList = std::vector<std::shared_ptr<RepresentationInternal>>;
using ConstRepresentationInternalList = std::vector<std::shared_ptr<const RepresentationInternal>>;
using RepresentationChanges =
    std::vector<std::pair<RepresentationChange, std::shared_ptr<RepresentationInternal>>>;
// Representations, each with the relationship it is to have.
using RepresentationEntries = std::vector<
    std::pair<std::shared_ptr<RepresentationInternal>, orvexLumoLib::eRepresentationRelationship>>;

class ElementInternal : public orvexLumoLib::Element,
                        public TNode<LibraryInternal, ElementInternal, RepresentationInternal> {
public:
    using Node = TNode<LibraryInternal, ElementInternal, RepresentationInternal>;
    using RepresentationMap = Node::ChildMap;

    // Elements are made by the object factory only. `notYetOnBackEnd`: made on this machine, with a
    // "local-" id that `id` does not show.
    ElementInternal(std::shared_ptr<SharedData> sharedData, std::string id, std::string name,
                    std::string type, int64_t created, int64_t modified, bool readOnly, bool notYetOnBackEnd);
    ~ElementInternal() override;

    // --- orvexLumoLib::OrderedNode ----------------------------------------------------------------

    bool isElement() const override { return true; }
    bool isGroup() const override { return false; }
    std::shared_ptr<const orvexLumoLib::Element> asElement() const override;
    std::shared_ptr<orvexLumoLib::Element> asElement() override;
    std::shared_ptr<const orvexLumoLib::Group> asGroup() const override { return nullptr; }
    std::shared_ptr<orvexLumoLib::Group> asGroup() override { return nullptr; }

    // --- orvexLumoLib::Element --------------------------------------------------------------------

    std::string id() const override;
    std::string elementRef() const override;
    std::string name() const override;
    orvexLumoLib::ResultFuture<bool> setName(const char* name,
                                             orvexLumoLib::ResultCallback<bool> callback = {}) override;
    std::string type() const override;
    int64_t createdDate() const override { return created; }
    int64_t modifiedDate() const override { return modified; }
    bool isDeleted() const override { return _isDeleted(); }
    orvexLumoLib::ResultFuture<bool> tags(const std::set<std::string>& tags,
                                          orvexLumoLib::ResultCallback<bool> callback = {}) override;
    std::set<std::string> tags() const override;
    std::shared_ptr<const orvexLumoLib::Representation> primaryRepresentation() const override;
    std::shared_ptr<orvexLumoLib::Representation> primaryRepresentation() override;
    std::vector<std::shared_ptr<const orvexLumoLib::Representation>>
    renditionRepresentations(const orvexLumoLib::RepresentationFilter& filter = {}) const override;
    std::vector<std::shared_ptr<orvexLumoLib::Representation>>
    renditionRepresentations(const orvexLumoLib::RepresentationFilter& filter = {}) override;
    std::vector<std::shared_ptr<const orvexLumoLib::Representation>>
    alternateRepresentations(const orvexLumoLib::RepresentationFilter& filter = {}) const override;
    std::vector<std::shared_ptr<orvexLumoLib::Representation>>
    alternateRepresentations(const orvexLumoLib::RepresentationFilter& filter = {}) override;
    orvexLumoLib::ResultFuture<bool>
    representations(const std::shared_ptr<orvexLumoLib::Representation>& primary,
                    const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
                    const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates,
                    orvexLumoLib::ResultCallback<bool> callback = {}) override;
    std::vector<std::shared_ptr<const orvexLumoLib::Representation>>
    representations(const orvexLumoLib::RepresentationFilter& filter = {}) const override;
    std::vector<std::shared_ptr<orvexLumoLib::Representation>>
    representations(const orvexLumoLib::RepresentationFilter& filter = {}) override;
    std::shared_ptr<const orvexLumoLib::Representation> representation(const char* id) const override;
    std::shared_ptr<orvexLumoLib::Representation> representation(const char* id) override;
    orvexLumoLib::ResultFuture<std::string>
    renditionPath(uint64_t size, bool useCache,
                  orvexLumoLib::ResultCallback<std::string> callback = {}) override;
    bool discardLocalContent() override;
    std::string order(const std::shared_ptr<const orvexLumoLib::Group>& group) const override;
    std::shared_ptr<const orvexLumoLib::Library> library() const override;
    std::shared_ptr<orvexLumoLib::Library> library() override;
    void reportUsage(const std::shared_ptr<orvexLumoLib::Representation>& representation,
                     const std::string& usage) override;
    OrvexMox::Optional<OrvexMox::JSONValue> customData(const char* keyNamespace,
                                                       const char* keyName) const override;
    orvexLumoLib::ResultFuture<bool> setCustomData(const char* keyNamespace, const char* keyName,
                                                   const OrvexMox::JSONValue& value,
                                                   orvexLumoLib::ResultCallback<bool> callback = {}) override;
    std::vector<orvexLumoLib::CustomDataEntry> customData() const override;
    std::shared_ptr<const ElementInternal> sharedFromThis() const override { return _sharedSelf(); }
    std::shared_ptr<ElementInternal> sharedFromThis() override { return _sharedSelf(); }

    // --- The element's own operations, answered by ElementImpl -----------------------------------------

    virtual ElementImpl* elementImpl() = 0;
    virtual const ElementImpl* elementImpl() const = 0;
    // Sends a replaced representation set to the service; the completion receives the element as the
    // service answered it.
    virtual void updateRepresentationsAtBackEnd(std::shared_ptr<RepresentationInternalList> representations,
                                                Completion<std::shared_ptr<ElementInternal>> completion) = 0;
    // Sends the element's new tags to the service; the completion receives whether it took them.
    virtual void updateTagsAtBackEnd(Tags tags, Completion<bool> completion) = 0;
    // The element's JSON text with these representations; empty here.
    virtual std::string jsonText(const RepresentationInternalList& representations) const;
    // Asks the service for the local path of a rendition; code 1 here. The callback must be set.
    virtual void _getRenditionPathFromBackEnd(uint64_t size, bool useCache, Completion<std::string> callback);
    virtual bool hasLocalContent() const = 0;

    // --- Tree-node operations as an element answers them ----------------------------------------------

    // Whether the element's library has a change batch outstanding; false for an element in no library.
    bool _isBatchingChanges() const override;
    bool _updateFrom(const std::shared_ptr<ElementInternal>& other, bool notify) override;
    bool _differsFrom(const std::shared_ptr<ElementInternal>& other) const override;

    // --- Representations (main queue) --------------------------------------------------------------

    // Gives the representation its relationship, files it under its stored id (replacing an entry of
    // that id) and links it, and its children, to this element. Checks nothing.
    void _attachRepresentation(const std::shared_ptr<RepresentationInternal>& representation,
                               orvexLumoLib::eRepresentationRelationship relationship);
    // In key order, except that the primary comes first.
    RepresentationInternalList _representationsVector();
    ConstRepresentationInternalList _representationsVector() const;
    std::shared_ptr<RepresentationInternal> _representation(const std::string& id);
    std::shared_ptr<const RepresentationInternal> _representation(const std::string& id) const;
    // The primary, each rendition and each alternate, in that order, with those relationships; code 2
    // "Invalid representation" for a null one.
    static RepresentationEntries
    _representationEntries(const std::shared_ptr<orvexLumoLib::Representation>& primary,
                           const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
                           const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates);
    // Throws unless every entry may be given to this element: code 10 for one attached to another live
    // element, 28 for one attached here with another relationship.
    void _checkAttachable(const RepresentationEntries& entries) const;
    // Stores each entry's relationship once every entry passed the read-only and attachable checks; the
    // set to hand to _setRepresentations.
    std::shared_ptr<RepresentationInternalList> _takeEntries(const RepresentationEntries& entries);
    // The whole replacement of `representations(...)` for a caller already on the main queue: the
    // answer goes to the completion (never empty) where the replacement answers, without a wait.
    void _replaceRepresentations(const RepresentationEntries& entries, const Completion<bool>& completion);
    // Replaces the set; the completion is never empty.
    void _setRepresentations(std::shared_ptr<RepresentationInternalList> representations,
                             Completion<bool> completion);
    // Makes `children` the element's representations: one already filed under a given one's id stays
    // (its marks cleared), the others are filed and linked; those not given are detached. Whether
    // anything changed. `notify` tells the node's child hooks, which do nothing for an element.
    bool _setChildren(const RepresentationInternalList& children, bool notify);
    // Matches the representations filed in `map` with a service record's, making, updating and dropping
    // representations as needed.
    static RepresentationChanges
    _reconcileRepresentations(RepresentationMap& map, const std::vector<BackEndRepresentationInfo>& records,
                              const std::shared_ptr<ElementInternal>& element,
                              const std::shared_ptr<SharedData>& sharedData);
    static bool _updateRepresentationFromRecord(const std::shared_ptr<RepresentationInternal>& representation,
                                                const BackEndRepresentationInfo& record);
    void _renditionPath(uint64_t size, bool useCache, Completion<std::string> completion);

    // --- Readers behind the getters (main queue) ----------------------------------------------------------

    // The id when the service knows it, else "".
    std::string _id() const { return knownAtBackEnd ? storedId : std::string(); }
    std::string _name() const { return nodeName; }
    std::string _type() const { return elementType; }
    std::string _elementRef() const { return elementReference; }
    void _setElementRef(std::string reference) { elementReference = std::move(reference); }

    // --- Name, tags and custom data (main queue) -----------------------------------------------------

    void _setTags(SharedResultPromise<bool> promise, Tags tags, Completion<bool> completion);
    std::set<std::string> _tags() const { return *elementTags; }
    // Throws code 24 for a read-only element.
    void _checkNotReadOnly() const;
    void _reportUsage(std::shared_ptr<RepresentationInternal> representation, std::string usage);
    CustomDataMap _allCustomData() const { return nodeCustomData; }
    bool _discardLocalContent();

    // --- Order keys per group ----------------------------------------------------------------------------

    // The key for the group, or ""; after the usability check (codes 16 and 3). Main queue.
    std::string _order(const std::shared_ptr<const GroupInternal>& group) const;
    // The same key without the check: sorting reads it for elements of any state. Main queue.
    const std::string& _orderKey(const std::shared_ptr<const GroupInternal>& group) const;
    // Stores a key for a group of the same library; blocking from any thread, throws its failures.
    bool _setOrder(const std::shared_ptr<GroupInternal>& group, const char* order);
    bool setOrder(const std::shared_ptr<GroupInternal>& group, const char* order);
    // With `clearFirst` the element keeps a key for this group only. Main queue.
    bool _updateOrder(const std::shared_ptr<GroupInternal>& group, const std::string& order, bool clearFirst);
    bool _removeFromGroup(const std::shared_ptr<GroupInternal>& group);
    bool removeFromGroup(const std::shared_ptr<GroupInternal>& group);
    std::vector<std::shared_ptr<GroupInternal>> _groups() const;
    // Replace the group orders with the entries of a service record, or of a JSON list of
    // {"classifier","id","order"} entries, resolved through the library's groups; whether they changed.
    // Each group whose entry changed goes into `touchedGroups`. An element in no library keeps its
    // orders; one in a library is checked first (code 16, and code 3 unless the entries come with a
    // record of the element). Main queue.
    bool _setGroupOrders(std::vector<BackEndGroupInfo> records, TouchedGroups* touchedGroups,
                         bool fromRecord = false);
    bool _setGroupOrdersFromJson(const OrvexMox::JSONArray& entries, TouchedGroups* touchedGroups);
    // Whether the element holds a key for a group of the classifier ("$default" when empty). Main queue.
    bool _hasOrderInClassifier(const std::string& classifier) const;
    // The body of the request that gives the element `order` in `group` at the service, which replaces
    // the element's groups of one classifier at a time: {"groups":{"<classifier>":[…]}}. With an order the
    // list holds this group alone, as after a move; without one (the element leaves the group) it holds
    // the element's other groups of the classifier with their keys, so that they stay. Main queue.
    std::string _groupsBody(const std::shared_ptr<const GroupInternal>& group,
                            const std::string& order) const;

    // --- The service's records (main queue) -------------------------------------------------------------

    // What the elements made from the records of one answer may share. Tag sets never change in place,
    // so an element whose tags equal the previous element's holds that set instead of one of its own.
    struct RecordLoad {
        // The answer is held by nothing else: a record nobody else holds is taken, not copied.
        RecordUse use = RecordUse::Copy;
        Tags previousTags;
    };

    // A new element, known to the service, from its record; code 30 for a record without id or type.
    // Each group whose order entries were set goes into `touchedGroups` when it is given.
    static std::shared_ptr<ElementInternal>
    createFromBackEndInfo(const std::shared_ptr<SharedData>& sharedData, const BackEndElementInfo& info,
                          bool readOnly, const GroupsById& groupsById, TouchedGroups* touchedGroups,
                          RecordLoad* load = nullptr);
    // Takes the record's state; whether anything changed. The record clears the deleted marks, unless
    // the element's removal is under way.
    bool updateFromBackEndInfo(const BackEndElementInfo& info, bool readOnly, TouchedGroups* touchedGroups);
    // Gives the representations as they were sent the ids the service answered. When the answer cannot
    // be paired with them it changes nothing and gives the error the caller is to hear (code 23): the
    // objects handed in did not become the element's, though the element may still take the record.
    std::shared_ptr<OrvexMox::Error>
    _updateRepresentationsFromBackEndInfo(const BackEndElementInfo& info,
                                          const RepresentationInternalList& representations);

    // --- Fields, after the node's ------------------------------------------------------------------------

    // The service's reference of the element ("element_ref"), stored unchanged.
    std::string elementReference;
    std::string elementType;
    Tags elementTags;
    GroupOrderMap groupOrders;
    // The element's DELETE waits for the service's answer: it stays marked as being removed, whatever
    // record arrives meanwhile, until the answer takes it out or puts it back. Main queue.
    bool removalUnderWay = false;
};

// Explicit specialisations of the node's workers for elements.
template <>
void TNode<LibraryInternal, ElementInternal, RepresentationInternal>::_setName(
    SharedResultPromise<bool> promise, std::string name, Completion<bool> completion);
template <>
void TNode<LibraryInternal, ElementInternal, RepresentationInternal>::_setValue(
    const std::string& key, const OrvexMox::JSONValue& value, bool preserveModified,
    SharedResultPromise<bool> promise, Completion<bool> completion);

} // namespace _orvexLumoLib
