#pragma once

// The one concrete library class: the library's back-end hooks as requests to the library service,
// sent through the library's own request queue.

#include "library/LibraryInternal.h"

#include "json/RapidJsonOrError.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace _orvexLumoLib {

class BatchRefusals;
class HTTPRequestQueue;
class RequestQueueLibrary;
class TrackedBatchQueue;

class LibraryImpl : public LibraryInternal, public std::enable_shared_from_this<LibraryImpl> {
public:
    LibraryImpl(std::shared_ptr<SharedData> sharedData, const std::string& id, const std::string& name,
                int64_t created, int64_t modified, eCollaborationType collaborationType, bool readOnly,
                bool notOnBackEnd, bool isPublic);
    ~LibraryImpl() override;

    std::shared_ptr<const LibraryInternal> _sharedSelf() const override;
    std::shared_ptr<LibraryInternal> _sharedSelf() override;
    LibraryImpl* self() override { return this; }
    const LibraryImpl* self() const override { return this; }

    // --- The node's hooks ---------------------------------------------------------------------------

    // GET "elements"; the completion receives new element objects, not yet in the tree, on the main
    // queue. Sent on the simple queue, so that a batch being collected does not hold it back.
    void fetchChildrenFromBackEnd(Completion<InternalElements> completion) override;
    // {"name":…,"custom_data":{…}}, keys in order.
    std::string toJson() const override;
    // POST "elements"; inside a change batch the element takes a back-reference id and the completion
    // runs at once.
    void addChildToBackEnd(const std::shared_ptr<ElementInternal>& element,
                           Completion<std::shared_ptr<ElementInternal>> completion) override;
    // DELETE of the element, "?permanent=true" when asked.
    void removeChildFromBackEnd(const std::shared_ptr<ElementInternal>& element, bool permanent,
                                Completion<std::shared_ptr<ElementInternal>> completion) override;
    // PUT {"name":…} on the library.
    void updateNameAtBackEnd(const std::string& name, Completion<NameAndModified> completion) override;
    // PUT {"custom_data":{key:value}} on the library, "?preserve_modified=true" when asked.
    void omtqUpdateCustomDataAtBackEnd(const std::string& key, const OrvexMox::JSONValue& value,
                                       bool preserveModified, Completion<bool> completion) override;

    // --- LibraryInternal's hooks ------------------------------------------------------------------------

    // Re-reads the library as the queue's trailing request and applies the answer, telling listeners.
    bool _willHandleSelfModification() override;
    std::shared_ptr<OrvexMox::Error> _beginChangesOnBackEnd() override;
    void _endChangesOnBackEnd(LibraryInfoHandler handler) override;
    void _discardChangesOnBackEnd(LibraryInfoHandler handler) override;
    void addGroupToBackEnd(const std::shared_ptr<GroupInternal>& group,
                           Completion<std::shared_ptr<GroupInternal>> completion) override;
    void removeGroupsFromBackEnd(const InternalGroups& groups, bool includeContents, bool permanent,
                                 Completion<bool> completion) override;
    void updateGroupsOrderAtBackEnd(const InternalGroups& groups, const std::vector<std::string>& orders,
                                    Completion<bool> completion) override;
    void updateElementsOrderWithinGroupAtBackEnd(const InternalElements& elements,
                                                 const std::vector<std::string>& orders,
                                                 std::shared_ptr<const GroupInternal> group,
                                                 Completion<bool> completion) override;
    void updateOrderedNodesOrderWithinGroupAtBackEnd(OrderedNodes nodes, std::vector<std::string> orders,
                                                     std::shared_ptr<const GroupInternal> group,
                                                     bool leavingGroup,
                                                     OrderedNodesOrderCompletion completion) override;
    void omtqTempLocationFromBackEnd(Completion<std::string> completion) const override;
    // POST "elements" with {"source":…} for a copy, {"self":…} for a move.
    void omtqCopyElementsAtBackEnd(const std::vector<std::shared_ptr<const ElementInternal>>& elements,
                                   ElementInfosCompletion completion) override;
    void omtqMoveElementsAtBackEnd(const InternalElements& elements,
                                   ElementInfosCompletion completion) override;

    // Sends the requests that `collect` adds to the request queue: into the open change batch when
    // there is one, the completion then answering true at once; otherwise as one batch of their own,
    // the completion hearing, on the main queue, the batch's error, the first request the service
    // refused, or true. The library record that closes a batch of their own is applied after the
    // completion has run, so that listeners hear what others changed meanwhile.
    void _sendTogether(const std::function<void(HTTPRequestQueue& queue, bool inBatch)>& collect,
                       Completion<bool> completion);

    // What the batch being collected was refused so far; null when none is being collected. A request of
    // the batch whose answer cannot be taken notes its error here, so that the batch fails like one
    // the service refused. Main queue.
    std::shared_ptr<BatchRefusals> _batchRefusals() const;
    // The id of a node that the next request of the open batch creates (see `TrackedBatchQueue`). Main
    // queue; code 30 when no batch is being collected.
    std::string _idForCreatedNode();

    // The library's request queue, made on first use; while a change batch is open, the batching queue.
    // Groups and elements of the library send their requests through it too. Main queue.
    std::shared_ptr<HTTPRequestQueue> _requestQueue();
    // The queue that sends, also while a batch is being collected. Main queue.
    std::shared_ptr<HTTPRequestQueue> _simpleRequestQueue();

    // Made with the queue, so that the queue can reach the library and the manager's shared state.
    std::shared_ptr<RequestQueueLibrary> requestQueueSource;
    std::shared_ptr<HTTPRequestQueue> requestQueue;
    std::shared_ptr<HTTPRequestQueue> simpleRequestQueue;
    // The batching queue while a batch is being collected, explicit or of the hooks' own.
    std::shared_ptr<TrackedBatchQueue> batchQueue;
};

// The prefix, the number in decimal and the suffix: makeBackReferenceId("$", 2, ".id") is "$2.id".
std::string makeBackReferenceId(const char* prefix, uint64_t number, const char* suffix);

} // namespace _orvexLumoLib
