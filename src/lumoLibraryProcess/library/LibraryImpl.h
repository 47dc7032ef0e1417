#pragma once

// The one concrete library class: the library's back-end hooks as requests to the library service,
// sent through the library's own request queue.

#include "library/LibraryInternal.h"

#include <memory>
#include <string>

namespace _orvexLumoLib {

class HTTPRequestQueue;
class RequestQueueLibrary;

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
    void omtqTempLocationFromBackEnd(Completion<std::string> completion) const override;

    // The library's request queue, made on first use; while a change batch is open, the batching queue.
    // Groups and elements of the library send their requests through it too. Main queue.
    std::shared_ptr<HTTPRequestQueue> _requestQueue();

    // Made with the queue, so that the queue can reach the library and the manager's shared state.
    std::shared_ptr<RequestQueueLibrary> requestQueueSource;
    std::shared_ptr<HTTPRequestQueue> requestQueue;
};

} // namespace _orvexLumoLib
