#pragma once

// The main-queue part of a representation: the whole state, and the members that run only on the main
// task queue. The public part (RepresentationInternal) reaches these members through the main-queue
// templates; the concrete class (RepresentationImpl) derives from both parts.
//
// Strings, maps, the child list and the element link belong to the main queue. The relationship, the
// sizes and the flags are atomic: getters read them on any thread.

#include "queues/QueueCallSupport.h"
#include "records/BackEndRepresentationInfo.h"
#include "records/RecordUse.h"

#include <OrvexMox/JSONValue.h>
#include <OrvexMox/Optional.h>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <orvexLumoLib/Representation.h>
#include <orvexLumoLib/RepresentationRelationship.h>
#include <string>
#include <utility>
#include <vector>

namespace _orvexLumoLib {

class AsyncRequestContextInternal;
class ElementInternal;
class RepresentationImpl;
class RepresentationInternal;
class RepresentationOmtq;
class SharedData;

// How one child, or one of an element's representations, came out of matching it with a service
// record; the values travel as 32-bit numbers.
enum RepresentationChange : uint32_t {
    kUnchanged = 0,
    kUpdated = 1,
    kAdded = 2,
    kRemoved = 3,
};

using RepresentationOmtqPtr = std::shared_ptr<RepresentationOmtq>;
using RepresentationOmtqList = std::vector<RepresentationOmtqPtr>;
using RepresentationChildMap = std::map<std::string, RepresentationOmtqPtr>;
using RepresentationCustomDataMap = std::map<std::string, OrvexMox::JSONValue>;
using ChildChanges = std::vector<std::pair<RepresentationChange, RepresentationOmtqPtr>>;
using ContentPathMapPromise = std::promise<std::shared_ptr<orvexLumoLib::ContentPathMap>>;

class RepresentationOmtq {
public:
    // A representation made by a factory: `madeLocally` is true for one the service does not know.
    RepresentationOmtq(std::string id, std::string type, std::string path, std::string url, bool fileBased,
                       bool externalLink, bool fullSize, uint64_t width, uint64_t height,
                       orvexLumoLib::eRepresentationRelationship relationship, bool madeLocally);
    // A representation about to take a service record: everything else empty, zero or clear.
    RepresentationOmtq(std::string id, std::string type);

    RepresentationOmtq(const RepresentationOmtq&) = delete;
    RepresentationOmtq& operator=(const RepresentationOmtq&) = delete;

    // --- Navigation; answered by the concrete class, null without a shared owner ----------------------

    virtual std::shared_ptr<RepresentationInternal> sharedInternal() = 0;
    virtual std::shared_ptr<const RepresentationInternal> sharedInternal() const = 0;
    virtual RepresentationInternal* internalPointer() = 0;
    virtual const RepresentationInternal* internalPointer() const = 0;
    virtual RepresentationImpl* implPointer() = 0;
    virtual const RepresentationImpl* implPointer() const = 0;
    virtual SharedData* sharedDataPointer() = 0;
    virtual const SharedData* sharedDataPointer() const = 0;
    virtual std::shared_ptr<SharedData> sharedData() = 0;
    virtual std::shared_ptr<const SharedData> sharedData() const = 0;

    // Whether the object is the concrete class that can reach the library service.
    virtual bool isBackEndImplementation() const { return false; }

    // Asks the library service for the local path of the content.
    virtual void fetchLocalFilePathFromBackend_(const std::shared_ptr<AsyncRequestContextInternal>& context,
                                                Completion<std::string> completion) = 0;

    virtual ~RepresentationOmtq();

    // --- Readers behind the public getters --------------------------------------------------------

    // The stored id when the service knows it, else "".
    std::string id_() const;
    std::string type_() const { return mediaType; }
    orvexLumoLib::eRepresentationRelationship relationship_() const { return storedRelationship; }
    std::string url_() const { return storedUrl; }
    std::string contentHash_() const { return storedContentHash; }
    RepresentationOmtqList children_() const { return childList; }
    std::shared_ptr<ElementInternal> element_() const { return owningElement.lock(); }
    RepresentationCustomDataMap allCustomData_() const { return customDataMap; }

    // The owning element, null when the link is empty or expired; the same as element_().
    std::shared_ptr<ElementInternal> _element() const { return element_(); }
    // Whether the owning element's library is collecting changes in a batch; false without a live element.
    bool _isElementBatchingChanges() const;
    // Files `child` under `newId` instead of its stored id, which becomes `newId`; code 10 when it is not
    // a child here, 2 when another child is filed under `newId`.
    void _rekeyChild(const std::string& newId, const RepresentationOmtqPtr& child);

    // Attached to an element that still exists.
    bool isAttached_() const { return !owningElement.expired(); }
    bool isMarkedDeleted_() const noexcept { return deleted || deletedAtBackEnd; }

    // --- Children -------------------------------------------------------------------------------------

    // Workers of addChild and removeChild: throw their refusals as shared error pointers.
    void addChild_(const RepresentationOmtqPtr& child);
    void removeChild_(const RepresentationOmtqPtr& child);
    // Whether `node` is this representation or one of its descendants.
    bool holdsInTree(const RepresentationOmtq* node) const;
    // Code 9 for a child that another representation holds: one object under two parents would be
    // deleted by one while the other still lists it, and written once per parent.
    void checkNoOtherParent(const RepresentationOmtq& child) const;
    // Files `child` as one of this representation's own, or lets it go.
    void adoptChild(RepresentationOmtq& child);
    static void releaseChild(RepresentationOmtq& child) { child.parentNode.reset(); }

    // Replaces the children as a whole.
    void setChildren_(SharedResultPromise<bool> promise,
                      std::vector<std::shared_ptr<RepresentationInternal>> children,
                      Completion<bool> completion);

    // setChildren_ of a representation made on this machine, which changes in place at once: for the
    // steps of a job that made it. Throws the refusal.
    void _setChildrenOfNewLocal(const std::vector<std::shared_ptr<orvexLumoLib::Representation>>& children);

    // --- Element link and deletion --------------------------------------------------------------------

    // Links this representation and, recursively, its children to the element and its shared data.
    void _setElement(const std::shared_ptr<ElementInternal>& element);
    // Stores both deleted flags here and, recursively, on the children.
    void _markDeleted(bool deletedFlag, bool deletedAtBackEndFlag);
    // As _markDeleted, and clears the element link too.
    void _detach(bool deletedFlag, bool deletedAtBackEndFlag);

    // --- Content paths --------------------------------------------------------------------------------

    // The local path: at once when it is known, else asked of the service and then stored.
    void contentPath_(SharedResultPromise<std::string> promise,
                      std::shared_ptr<AsyncRequestContextInternal> context,
                      Completion<std::string> completion);
    // The local path as contentPath_ finds it, handed to `answer` without a wait and without the callback
    // queue: at once when it is known or the checks fail, else on the main queue once the service's
    // answer has been stored (on the answering thread when the main queue refuses the step).
    void _resolveContentPath(std::shared_ptr<AsyncRequestContextInternal> context,
                             Completion<std::string> answer);
    // The content paths of this representation, when it has content, and of every descendant that has.
    void cacheContent_(std::shared_ptr<ContentPathMapPromise> promise,
                       std::shared_ptr<AsyncRequestContextInternal> context,
                       orvexLumoLib::ContentPathMapCallback completion);
    // Whether the representation has content of its own: a file, an address or a link.
    bool hasContent_() const { return fileBased || externalLink; }
    // Stores the local path of the content; code 3 once the representation is deleted.
    void _setPath(const std::string& path);

    // --- Custom data ------------------------------------------------------------------------------------

    OrvexMox::Optional<OrvexMox::JSONValue> _customData(const std::string& keyNamespace,
                                                        const std::string& keyName) const;
    void _setCustomData(const std::string& keyNamespace, const std::string& keyName,
                        const OrvexMox::JSONValue& value);

    // --- Service records ------------------------------------------------------------------------------

    // Takes the record's state; whether anything changed. Throws code 19 for an invalid record, and
    // with `strict` also for a record that does not match the representation.
    bool updateFromBackEndInfo(const BackEndRepresentationInfo& info, bool strict,
                               RecordUse use = RecordUse::Copy);
    // Matches `children` with the record's children, making, updating and dropping children as needed.
    static ChildChanges _reconcileChildren(RepresentationChildMap& children,
                                           const std::vector<BackEndRepresentationInfo>& records,
                                           const RepresentationOmtqPtr& parent,
                                           const std::shared_ptr<SharedData>& sharedData, bool strict,
                                           RecordUse use = RecordUse::Copy);

    // --- Fields, in this order ----------------------------------------------------------------------------

    // "local-<n>" for a representation made on this machine, the service's id once a record has been
    // applied; the key under which parents and elements file it.
    std::string storedId;
    std::string mediaType;
    std::atomic<orvexLumoLib::eRepresentationRelationship> storedRelationship;
    std::atomic<bool> fullSize;
    std::atomic<uint64_t> storedWidth;
    std::atomic<uint64_t> storedHeight;
    // As the service reports it; 0 for a representation made on this machine.
    std::atomic<uint64_t> storedContentLength{0};
    // The local path of the content, handed in at creation or learned from the service; see hasPath.
    std::string localPath;
    std::string storedUrl;
    std::string storedContentHash;
    // The children by stored id, and in their order; both hold the same objects.
    RepresentationChildMap childrenById;
    RepresentationOmtqList childList;
    std::weak_ptr<ElementInternal> owningElement;
    // The representation that holds this one as its child; main queue.
    std::weak_ptr<RepresentationOmtq> parentNode;
    // A link to the address ("createLink" in the JSON text, "is_external_link" in records).
    std::atomic<bool> externalLink;
    // The content is a file, given by its local path or by its address.
    std::atomic<bool> fileBased;
    // Written as "moveFile" beside the local path: the service may move the file instead of copying it.
    std::atomic<bool> moveFile{false};
    std::atomic<bool> deleted{false};
    std::atomic<bool> deletedAtBackEnd{false};
    // Keys are "namespace#name".
    RepresentationCustomDataMap customDataMap;
    // The service knows the representation under storedId.
    std::atomic<bool> knownToBackEnd;
    // Whether localPath is not empty, for readers on other threads; written with localPath.
    std::atomic<bool> hasPath;
};

} // namespace _orvexLumoLib
