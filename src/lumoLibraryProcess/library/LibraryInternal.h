#pragma once

// The library's state and its main-queue workers. The library is a node of the manager's tree: the
// parent of its elements (the node's children); its groups, at every depth, live in its own group map.
// `LibraryImpl` adds the back-end hooks as requests to the library service.
//
// The maps, strings and the request queue belong to the main queue. The dates and flags, the
// collaboration type and both batch counters are atomic: the main queue writes them, any thread may
// read them.

#include "manager/TNode.h"
#include "queues/MainQueueExecution.h"
#include "records/BackEndElementInfo.h"
#include "records/BackEndLibraryInfo.h"

#include <OrvexMox/Error.h>
#include <OrvexMox/JSONValue.h>
#include <OrvexMox/Optional.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <orvexLumoLib/Library.h>
#include <orvexLumoLib/ValueOrError.h>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvexLumoLib {
class OrderedNode;
class StockElementMetadata;
class StockElementTrackingData;
struct StockRepresentationData;
} // namespace orvexLumoLib

namespace _orvexLumoLib {

class BatchRefusals;
class ElementInternal;
class GroupInternal;
class LibraryImpl;
class SharedData;

class LibraryInternal : public orvexLumoLib::Library,
                        public TNode<LibraryInternal, LibraryInternal, ElementInternal> {
public:
    using Node = TNode<LibraryInternal, LibraryInternal, ElementInternal>;
    using GroupMap = std::map<std::string, std::shared_ptr<GroupInternal>>;
    using InternalGroups = std::vector<std::shared_ptr<GroupInternal>>;
    using InternalElements = std::vector<std::shared_ptr<ElementInternal>>;
    // Per classifier: its top-level groups, then the elements outside all of its groups.
    using OrderedNodesCache = std::unordered_map<std::string, OrderedNodes>;
    // The answer of a batch or of a re-read: the library's record, or the error that prevented it, and
    // what the batch's requests were refused. Their answers are taken on the main queue, before the
    // batch's own: read `refusal` there.
    struct BatchAnswer {
        orvexLumoLib::ValueOrError<BackEndLibraryInfo> record;
        std::shared_ptr<const BatchRefusals> refusals;

        // The first of the batch's requests that the service refused or whose answer could not be taken.
        ErrorPtr refusal() const;
    };
    using LibraryInfoHandler = std::function<void(const BatchAnswer& answer)>;
    using ElementInfosCompletion = Completion<std::shared_ptr<std::vector<BackEndElementInfo>>>;
    // Receives the call's nodes, keys, group and flag back with the outcome, so that the caller can
    // store the keys once the service agreed.
    using OrderedNodesOrderCompletion =
        std::function<void(const OrderedNodes& nodes, const std::vector<std::string>& orders,
                           const std::shared_ptr<const GroupInternal>& group, bool leavingGroup,
                           const orvexLumoLib::ValueOrError<bool>& result)>;

    // Libraries are made by the object factory only. A public library is shared with the user
    // (collaboration type 2) whatever `collaborationType` says.
    LibraryInternal(std::shared_ptr<SharedData> sharedData, const std::string& id, const std::string& name,
                    int64_t created, int64_t modified, eCollaborationType collaborationType, bool readOnly,
                    bool notOnBackEnd, bool isPublic);
    ~LibraryInternal() override;

    // --- orvexLumoLib::Library --------------------------------------------------------------------

    std::string id() const override;
    std::string name() const override;
    orvexLumoLib::ResultFuture<bool> setName(const char* name,
                                             orvexLumoLib::ResultCallback<bool> callback) override;
    int64_t createdDate() const override;
    int64_t modifiedDate() const override;
    bool isDeleted() const override;
    bool isReadOnly() const override;
    bool isPublic() const override;
    bool hasTeam() const override;
    eCollaborationType collaborationType() const override;
    Errors syncErrors() const override;
    std::shared_ptr<OrvexMox::Error> beginChanges() override;
    orvexLumoLib::ResultFuture<bool> endChanges(orvexLumoLib::ResultCallback<bool> callback) override;
    orvexLumoLib::ResultFuture<bool> discardChanges(orvexLumoLib::ResultCallback<bool> callback) override;
    orvexLumoLib::ResultFuture<uint64_t>
    count(ElementFilter filter, orvexLumoLib::ResultCallback<uint64_t> callback) const override;
    orvexLumoLib::ResultFuture<ConstElements>
    elements(ElementFilter filter, orvexLumoLib::ResultCallback<ConstElements> callback) const override;
    orvexLumoLib::ResultFuture<Elements> elements(ElementFilter filter,
                                                  orvexLumoLib::ResultCallback<Elements> callback) override;
    orvexLumoLib::ResultFuture<std::shared_ptr<const orvexLumoLib::Element>> element(
        const char* id,
        orvexLumoLib::ResultCallback<std::shared_ptr<const orvexLumoLib::Element>> callback) const override;
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
    element(const char* id,
            orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) override;
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Element>>
    addElement(const char* name, const char* type,
               const std::shared_ptr<orvexLumoLib::Representation>& primary,
               const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& renditions,
               const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& alternates,
               orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback) override;
    orvexLumoLib::ResultFuture<Elements>
    copyElements(const ConstElements& elements, orvexLumoLib::ResultCallback<Elements> callback) override;
    orvexLumoLib::ResultFuture<Elements>
    moveElements(const Elements& elements, orvexLumoLib::ResultCallback<Elements> callback) override;
    orvexLumoLib::ResultFuture<bool> removeElement(const std::shared_ptr<orvexLumoLib::Element>& element,
                                                   bool permanent,
                                                   orvexLumoLib::ResultCallback<bool> callback) override;
    std::set<std::string> classifiers() const override;
    ConstGroups groups(const char* classifier, bool topLevelOnly) const override;
    Groups groups(const char* classifier, bool topLevelOnly) override;
    void orderedNodes(const std::string& classifier,
                      orvexLumoLib::ResultCallback<ConstOrderedNodes> callback) const override;
    void orderedNodes(const std::string& classifier,
                      orvexLumoLib::ResultCallback<OrderedNodes> callback) override;
    orvexLumoLib::ResultFuture<ConstOrderedNodes> orderedNodes(const std::string& classifier) const override;
    orvexLumoLib::ResultFuture<OrderedNodes> orderedNodes(const std::string& classifier) override;
    std::shared_ptr<const orvexLumoLib::Group> group(const char* id) const override;
    std::shared_ptr<orvexLumoLib::Group> group(const char* id) override;
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
    addGroup(const char* name, const char* classifier,
             const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup,
             orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback) override;
    orvexLumoLib::ResultFuture<Groups>
    addGroups(const std::vector<const char*>& names, const char* classifier,
              const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup,
              orvexLumoLib::ResultCallback<Groups> callback) override;
    orvexLumoLib::ResultFuture<bool> removeGroups(const Groups& groups, bool includeContents, bool permanent,
                                                  orvexLumoLib::ResultCallback<bool> callback) override;
    orvexLumoLib::ResultFuture<bool>
    orderGroups(const Groups& groups, const std::shared_ptr<const orvexLumoLib::Group>& referenceGroup,
                orvexLumoLib::ResultCallback<bool> callback) override;
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
    copyGroup(const std::shared_ptr<orvexLumoLib::Group>& group,
              const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup, bool includeContents,
              orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback) override;
    orvexLumoLib::ResultFuture<Groups>
    copyGroups(const Groups& groups, const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup,
               bool includeContents, orvexLumoLib::ResultCallback<Groups> callback) override;
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
    moveGroup(const std::shared_ptr<orvexLumoLib::Group>& group,
              const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup, bool includeContents,
              orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback) override;
    orvexLumoLib::ResultFuture<Groups>
    moveGroups(const Groups& groups, const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup,
               bool includeContents, orvexLumoLib::ResultCallback<Groups> callback) override;
    std::string toolkitId() const override;
    OrvexMox::Optional<OrvexMox::JSONValue> customData(const char* keyNamespace,
                                                       const char* keyName) const override;
    orvexLumoLib::ResultFuture<bool> setCustomData(const char* keyNamespace, const char* keyName,
                                                   const OrvexMox::JSONValue& value, bool preserveModified,
                                                   orvexLumoLib::ResultCallback<bool> callback) override;
    orvexLumoLib::ResultFuture<std::string>
    tempLocation(orvexLumoLib::ResultCallback<std::string> callback) override;
    std::vector<orvexLumoLib::CustomDataEntry> allCustomData() const override;
    std::shared_ptr<const orvexLumoLib::Library> sharedSelf() const override;
    std::shared_ptr<orvexLumoLib::Library> sharedSelf() override;

    // Main-queue workers of the blocking readers above.
    std::string _publicId() const;
    std::string _name() const;
    bool _hasTeam() const;
    Errors _syncErrors() const;

    // --- Change batches (main queue) -------------------------------------------------------------------

    // The workers of beginChanges, endChanges and discardChanges. The end of the outermost level
    // answers `outerValue` once the service has taken the batch, an inner level `nestedValue` at once;
    // a discard answers `value` once the library has been read again.
    std::shared_ptr<OrvexMox::Error> _beginChanges();
    template <class T>
    void _endChanges(SharedResultPromise<T> promise, Completion<T> completion, const T& outerValue,
                     const T& nestedValue);
    template <class T>
    void _discardChanges(SharedResultPromise<T> promise, Completion<T> completion, const T& value);
    // The negation of the settings' toolkit-libraries-editable flag; true without settings, as hosts
    // keep toolkit libraries read-only. Any thread.
    bool _toolkitIsReadOnly() const;
    // Runs `work` here when this thread runs the main queue, else posts it there; `refused` runs when
    // the main queue takes no more work (the manager is going away). Any thread.
    template <class Work, class Refused>
    void _runOnMainQueue(Work work, Refused refused) const {
        if (currentTaskQueueId == kMainTaskQueueId) {
            work();
        } else if (!_postOnMainQueue(work)) {
            refused();
        }
    }
    // Throws what keeps an open batch from being ended or discarded: codes 16, 3, 24, and 57 when none
    // is open.
    void _checkBatchOpen() const;
    // Once no batch is open or outstanding: reads the library again when a record of the service was
    // not taken meanwhile, so that a batch that failed loses no change made elsewhere.
    void _readAgainIfRecordMissed();

    // --- Groups: adding, removing, ordering (main queue) ------------------------------------------------

    void _tryAddingGroup(SharedResultPromise<std::shared_ptr<orvexLumoLib::Group>> promise, std::string name,
                         std::string classifier, std::shared_ptr<const orvexLumoLib::Group> beforeGroup,
                         Completion<std::shared_ptr<orvexLumoLib::Group>> completion);
    void _tryAddingGroups(SharedResultPromise<Groups> promise, std::vector<std::string> names,
                          std::string classifier, std::shared_ptr<const orvexLumoLib::Group> beforeGroup,
                          Completion<Groups> completion);
    // The keys of `count` new top-level groups of the classifier, before `beforeGroup` or after the last
    // group; keys that additions still waiting for the service hold are not given twice.
    std::vector<std::string> _newGroupKeys(const std::string& classifier,
                                           const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup,
                                           uint64_t count);
    // Appends the group's descendant groups, each after its own descendants, then the group.
    void _appendGroupWithDescendants(InternalGroups& list, const std::shared_ptr<GroupInternal>& group) const;
    // The groups of a change of groups, after the checks every such change makes first: codes 16, 3
    // and 24 for the library, 2 for an empty list or a null group.
    InternalGroups _groupsToChange(const Groups& groups) const;
    void _tryRemovingGroups(SharedResultPromise<bool> promise, Groups groups, bool includeContents,
                            bool permanent, Completion<bool> completion);
    void _tryOrderingGroups(SharedResultPromise<bool> promise, Groups groups,
                            std::shared_ptr<const orvexLumoLib::Group> referenceGroup,
                            Completion<bool> completion);
    void _applyGroupOrders(const InternalGroups& groups, const std::vector<std::string>& keys, bool notify);

    // --- Elements: copying and moving (main queue) ----------------------------------------------------

    void omtqCopyElements(SharedResultPromise<Elements> promise, ConstElements elements,
                          Completion<Elements> completion);
    void omtqMoveElements(SharedResultPromise<Elements> promise, Elements elements,
                          Completion<Elements> completion);

    // --- Groups: copying and moving, composed on the background queue ----------------------------------

    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Group>>
    copyOrMoveGroup(const std::shared_ptr<orvexLumoLib::Group>& group,
                    const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup, bool includeContents,
                    orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Group>> callback, bool move);
    orvexLumoLib::ResultFuture<Groups>
    copyOrMoveGroups(const Groups& groups, const std::shared_ptr<const orvexLumoLib::Group>& beforeGroup,
                     bool includeContents, orvexLumoLib::ResultCallback<Groups> callback, bool move);

    // --- Temporary location (main queue) ----------------------------------------------------------------

    void omtqTempLocationWrapper(SharedResultPromise<std::string> promise,
                                 Completion<std::string> completion) const;

    // --- Back-end hooks the library adds (main queue) ------------------------------------------------

    // Whether the library re-reads itself after the service reported it changed; the manager then
    // leaves the library alone.
    virtual bool _willHandleSelfModification();
    // Who hears, on the main queue, that the re-read after a reported change brought no record the
    // library took (the request failed, the answer was unreadable or the record refused), so that the
    // change is reported again. Kept until a re-read's record is applied; a re-read that a change batch
    // holds back is made by the batch's end, or after it when the batch failed.
    void _whenRecordNotRead(std::function<void(const LibraryInternal& library)> hook);
    // Tells that hook, once, that the re-read brought no record. Main queue.
    void _recordNotRead();
    // Switch the request queue to collecting a batch, and back with the batch sent or dropped.
    virtual std::shared_ptr<OrvexMox::Error> _beginChangesOnBackEnd() = 0;
    virtual void _endChangesOnBackEnd(LibraryInfoHandler handler) = 0;
    virtual void _discardChangesOnBackEnd(LibraryInfoHandler handler) = 0;
    virtual void addGroupToBackEnd(const std::shared_ptr<GroupInternal>& group,
                                   Completion<std::shared_ptr<GroupInternal>> completion) = 0;
    virtual void removeGroupsFromBackEnd(const InternalGroups& groups, bool includeContents, bool permanent,
                                         Completion<bool> completion) = 0;
    // Order hooks: one key per node at the same position; an empty key takes an element out of the
    // group. Inside a change batch the tree takes the keys at once; outside one the caller stores them
    // when the completion reports success.
    virtual void updateGroupsOrderAtBackEnd(const InternalGroups& groups,
                                            const std::vector<std::string>& orders,
                                            Completion<bool> completion) = 0;
    virtual void updateElementsOrderWithinGroupAtBackEnd(const InternalElements& elements,
                                                         const std::vector<std::string>& orders,
                                                         std::shared_ptr<const GroupInternal> group,
                                                         Completion<bool> completion) = 0;
    // `leavingGroup`: the nodes leave the group, its child groups go to the top level.
    virtual void updateOrderedNodesOrderWithinGroupAtBackEnd(OrderedNodes nodes,
                                                             std::vector<std::string> orders,
                                                             std::shared_ptr<const GroupInternal> group,
                                                             bool leavingGroup,
                                                             OrderedNodesOrderCompletion completion) = 0;
    virtual LibraryImpl* self() = 0;
    virtual const LibraryImpl* self() const = 0;
    // Asks the service directly, outside the request queue and any batch.
    virtual void omtqTempLocationFromBackEnd(Completion<std::string> completion) const = 0;
    virtual void
    omtqCopyElementsAtBackEnd(const std::vector<std::shared_ptr<const ElementInternal>>& elements,
                              ElementInfosCompletion completion) = 0;
    virtual void omtqMoveElementsAtBackEnd(const InternalElements& elements,
                                           ElementInfosCompletion completion) = 0;

    // --- Tree-node operations as a library answers them ----------------------------------------------

    // While a change batch of the library is open, so that new requests are collected rather than
    // sent; any thread. A batch that has been sent and not yet answered no longer counts.
    bool _isBatchingChanges() const override;
    bool _differsFrom(const std::shared_ptr<LibraryInternal>& other) const override;
    // Each runs the library's listener notification on the main queue.
    void notifyChildUpdated(const std::shared_ptr<ElementInternal>& child) override;
    void notifyChildRemoved(const std::shared_ptr<ElementInternal>& child) override;
    void notifyChildAdded(const std::shared_ptr<ElementInternal>& child) override;

    // --- The service's records -------------------------------------------------------------------------

    // A new library with the record applied; throws code 19 when it cannot be made.
    static std::shared_ptr<LibraryInternal> createFromBackEndInfo(std::shared_ptr<SharedData> sharedData,
                                                                  BackEndLibraryInfo info,
                                                                  bool toolkitIsReadOnly);
    // Where a record of the library was read: in turn with the library's own requests, or elsewhere (the
    // manager's list), possibly before requests of the library that were answered since.
    enum class RecordSource { LibraryQueue, Elsewhere };
    // When a record read elsewhere was asked for, on the process's steady clock.
    using AskedAt = std::chrono::steady_clock::time_point;
    // Applies a record on the main queue; whether anything changed. Ignored while a batch is outstanding;
    // `silent` tells no listener. Throws code 30 for a record without id or dates. A record read elsewhere
    // takes out no node whose modified date is at or after its own, updates no node newer than its record,
    // brings back no node whose removal the library took after `askedAt`, and, when older than the
    // library, leaves the library's own fields alone.
    bool _updateWithBackEndInfo(BackEndLibraryInfo info, bool toolkitIsReadOnly, bool silent,
                                RecordSource source = RecordSource::LibraryQueue,
                                AskedAt askedAt = AskedAt::min());
    // The record's name, dates, sharing, custom data and read-only flag; whether any changed.
    bool _takeOwnFields(const BackEndLibraryInfo& info, bool toolkitIsReadOnly);
    // The same, not silent, for a caller on any thread; its error is thrown on the caller's thread.
    bool updateWithBackEndInfo(const BackEndLibraryInfo& info, bool toolkitIsReadOnly);

    // --- What the manager asks ---------------------------------------------------------------------------

    // Throw code 5 when the library is not shared with the user, code 6 when it is not the user's own.
    // Any thread; the workers run on the main queue.
    void checkIsShared() const;
    void checkIsOwned() const;
    void _checkIsShared() const;
    void _checkIsOwned() const;
    eCollaborationType _collaborationType(eCheckForMainTQ) const;
    // The deleted flags of the library, its elements and their representations.
    void _markTreeDeleted(bool value);
    void _markTreeDeletedAtBackEnd(bool value);

    // --- What groups and elements ask (main queue unless said otherwise) -------------------------------

    GroupMap& _groupMap() { return groupMap; }
    const GroupMap& _groupMap() const { return groupMap; }
    // The group under `id` (exactly), or null.
    std::shared_ptr<GroupInternal> _group(const std::string& id);
    std::shared_ptr<const GroupInternal> _group(const std::string& id) const;
    // Moves the group's entry to the new id, and its children's parent ids with it; false when the group
    // already stands under that id.
    bool _rekeyGroup(const std::shared_ptr<GroupInternal>& group, const std::string& newId);
    // The groups of a classifier (all for the empty one), in group order.
    InternalGroups _groupsWithClassifier(const std::string& classifier) const;
    // Builds the ordered list of the classifier and hands each of its groups the list of its children.
    void _buildOrderedNodesCache(const std::string& classifier);
    // The cached list of a classifier, built on first use.
    const OrderedNodes& _orderedNodes(const std::string& classifier);
    void _invalidateOrderedNodesCache();
    // Throws code 24 for a read-only library.
    void _checkNotReadOnly() const;
    // The library's elements that the filter keeps, loaded from the service on first need; elements
    // whose removal is under way and types the settings do not list are left out. The callback runs on
    // the background queue.
    void _elements(ElementFilter filter, Completion<Elements> callback);
    // What `_elements` lists before its filter, from the elements loaded now.
    Elements _listedElements() const;
    // The element under `id`, whatever its type, or null; loaded first as `_elements` does.
    void _elementAsync(const std::string& id, Completion<std::shared_ptr<ElementInternal>> callback);
    // Runs `then` on the main queue once the element list has been loaded, with the error when it
    // could not be; at once when it is loaded already.
    void _whenElementsLoaded(std::function<void(const ErrorPtr& error)> then);
    // The ordered list of a classifier, the elements loaded first; the callback runs on the background
    // queue.
    void _orderedNodesAsync(std::string classifier, Completion<OrderedNodes> callback);
    // The element types the settings list; empty for all.
    std::vector<std::string> _supportedElementTypes() const;
    // Whether listings show the element: not while its own removal is under way.
    bool _isListed(const ElementInternal& element) const;
    // Posts `_elements` without a filter; any thread.
    void elementsOnMainQueue(Completion<Elements> completion);
    // The elements in no group of the classifier ("$default" when null or empty). Blocks; never call it
    // on the main queue.
    Elements ungroupedElements(const char* classifier);
    ConstElements ungroupedElements(const char* classifier) const;
    Elements _ungroupedElements(const std::string& classifier, const Elements& elements);

    // --- Tree maintenance (main queue) -------------------------------------------------------------------

    // Puts the element into the element map, or updates the one held under its id from it; the
    // element the map keeps comes back.
    std::shared_ptr<ElementInternal> _addOrUpdateChild(const std::shared_ptr<ElementInternal>& element,
                                                       bool notify);
    void _addOrUpdateChildren(const InternalElements& elements, bool notify);
    // Merges a fetched element list: held elements are updated, new ones added, and those the service
    // knows but no longer lists taken out; elements it does not know yet stay. Sets the
    // children-fetched flag; whether anything changed.
    bool _updateChildren(const InternalElements& elements, bool notify);
    void _removeChildrenWithIds(const std::vector<std::string>& ids, bool permanent, bool notify);
    void _removeElementsWithIds(const std::vector<std::string>& ids, bool permanent, bool notify);
    void _addOrUpdateGroup(const std::shared_ptr<GroupInternal>& group, bool notify);
    void _removeGroupsFromTree(const InternalGroups& groups, bool includeContents, bool deletedAtBackEnd,
                               bool notify);
    bool _reinsertGroup(const std::shared_ptr<GroupInternal>& group);
    bool _reinsertElement(const std::shared_ptr<ElementInternal>& element);
    // Notes that the group or element left the tree as removed, now, or when the batch still open or
    // outstanding is answered (`_removalsAnswered`); a node put back is no longer removed.
    void _noteRemoved(const std::string& id);
    void _removalsAnswered();
    // Whether the library took the node's removal at or after `askedAt`: a record asked for before
    // then may still name it.
    bool _removedSince(const std::string& id, AskedAt askedAt) const;

    // --- Change listeners (main queue): one job per listener on the callback queue --------------------

    // Element notifications skip element types the settings do not list.
    void _notifyChildAdded(const std::shared_ptr<ElementInternal>& element);
    void _notifyChildRemoved(const std::shared_ptr<ElementInternal>& element);
    void _notifyChildUpdated(const std::shared_ptr<ElementInternal>& element);
    void _notifyGroupAdded(const std::shared_ptr<const GroupInternal>& group) const;
    void _notifyGroupRemoved(const std::shared_ptr<const GroupInternal>& group) const;
    void _notifyGroupUpdated(const std::shared_ptr<const GroupInternal>& group) const;
    void _notifyElementsInGroupUpdated(const std::shared_ptr<const GroupInternal>& group) const;
    void _notifySelfUpdated();
    bool _isElementTypeSupported(const std::shared_ptr<ElementInternal>& element) const;

    // --- Stock elements ---------------------------------------------------------------------------------

    // A licensed stock audio element: the licensed file as primary, the asset URL and the local file as
    // renditions. `licenseKind` 0 standard, 1 extended; 2 is refused.
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Element>> addStockAudioElementThreeReps(
        const char* name, const char* type, uint8_t licenseKind,
        const orvexLumoLib::StockRepresentationData& licensed,
        const orvexLumoLib::StockRepresentationData& assetUrl,
        const orvexLumoLib::StockRepresentationData& localFile,
        const orvexLumoLib::StockElementTrackingData& trackingData,
        const orvexLumoLib::StockElementMetadata& licensedMetadata,
        const orvexLumoLib::StockElementMetadata& assetUrlMetadata,
        orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback);
    // An unlicensed one: the asset URL as primary, the local file as rendition.
    orvexLumoLib::ResultFuture<std::shared_ptr<orvexLumoLib::Element>> addStockAudioElementTwoReps(
        const char* name, const char* type, const orvexLumoLib::StockRepresentationData& assetUrl,
        const orvexLumoLib::StockRepresentationData& localFile,
        const orvexLumoLib::StockElementTrackingData& trackingData,
        const orvexLumoLib::StockElementMetadata& assetUrlMetadata,
        orvexLumoLib::ResultCallback<std::shared_ptr<orvexLumoLib::Element>> callback);
    static void setStockTrackingData(orvexLumoLib::Representation& representation, uint8_t licenseKind,
                                     const orvexLumoLib::StockElementTrackingData& trackingData,
                                     const orvexLumoLib::StockElementMetadata& metadata);

private:
    // The answer of an outermost end or discard: on the main queue the outstanding-batch counter is
    // lowered, whatever the answer, then the record is applied and the value or the error delivered.
    template <class T>
    LibraryInfoHandler batchAnswerHandler(SharedResultPromise<T> promise, Completion<T> completion, T value);
    template <class T>
    void _takeBatchAnswer(const BatchAnswer& answer, SharedResultPromise<T> promise, Completion<T> completion,
                          T value, bool toolkitIsReadOnly);

public:
    // --- Fields, after the node's -------------------------------------------------------------------------

    std::atomic<eCollaborationType> collaboration;
    std::string teamId;
    std::atomic<bool> publicLibrary;
    // Open nesting levels of change batches.
    std::atomic<uint64_t> changeDepth{0};
    // A service record with groups has been applied.
    std::atomic<bool> groupsLoaded{false};
    // An unfollow or leave request is on its way; the service's removal notification clears it.
    std::atomic<bool> removalPending{false};
    // Every group of the library, at any depth, under its current id.
    GroupMap groupMap;
    // Outermost batches opened whose end or discard has not been answered yet.
    std::atomic<uint64_t> outstandingBatches{0};
    OrderedNodesCache orderedNodesCache;
    // A record of the service was not taken: it came while a batch was outstanding, or a re-read was
    // asked for while one was being collected. Cleared by the next record applied.
    std::atomic<bool> recordMissed{false};
    // See `_whenRecordNotRead`. Main queue.
    std::function<void(const LibraryInternal& library)> recordNotReadHook;
    // The version tag the notifications send for services that compare tags.
    std::string etag;
    // What the last completed sync reported for this library.
    Errors librarySyncErrors;
    // Elements that removals inside a change batch took out of the tree, until no batch is open or
    // outstanding: an element list fetched meanwhile may still name them and must not bring them back.
    std::set<std::string> removedWhileBatching;
    // Ids of elements removed from the library.
    std::set<std::string> deletedChildIds;
    // Groups and elements that left the tree as removed, with when the library took the removal; the
    // latest time while the batch that removed them is open or outstanding.
    std::map<std::string, AskedAt> removedNodes;
    // Per classifier, the order keys of new groups whose creation the service has not answered yet.
    std::map<std::string, std::multiset<std::string>> reservedGroupKeys;
};

// Sets the element's two deleted flags, and those of its representations. Main queue.
void markElementDeleted(ElementInternal& element, bool deleted, bool deletedAtBackEnd);

// "$default", the classifier of groups that name none, for an empty classifier.
std::string classifierOrDefault(const std::string& classifier);

// The orders in which lists show nodes: groups by order key, then created date, then stored id;
// top-level elements by created date, then stored id. Strings compare byte by byte, a prefix first.
bool precedesInGroupOrder(const GroupInternal& left, const GroupInternal& right);
bool precedesAtTopLevel(const ElementInternal& left, const ElementInternal& right);

// The node's workers as a library runs them: renaming the library, writing its custom data, adding
// and removing its elements.
template <>
void TNode<LibraryInternal, LibraryInternal, ElementInternal>::_setName(SharedResultPromise<bool> promise,
                                                                        std::string name,
                                                                        Completion<bool> completion);
template <>
void TNode<LibraryInternal, LibraryInternal, ElementInternal>::_setValue(const std::string& key,
                                                                         const OrvexMox::JSONValue& value,
                                                                         bool preserveModified,
                                                                         SharedResultPromise<bool> promise,
                                                                         Completion<bool> completion);
template <>
template <>
void TNode<LibraryInternal, LibraryInternal, ElementInternal>::_tryAddingChild<orvexLumoLib::Element>(
    SharedResultPromise<std::shared_ptr<orvexLumoLib::Element>> promise,
    std::shared_ptr<ElementInternal> child, Completion<std::shared_ptr<orvexLumoLib::Element>> completion);
template <>
void TNode<LibraryInternal, LibraryInternal, ElementInternal>::_tryRemovingChild(
    SharedResultPromise<bool> promise, std::shared_ptr<ElementInternal> child, bool permanent,
    Completion<bool> completion);

} // namespace _orvexLumoLib
