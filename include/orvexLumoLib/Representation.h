#pragma once

// A representation is one stored form of an element's content: a local file, an address, a link to an
// external address, or a composite whose content is its list of child representations. An element holds
// one primary representation and any number of renditions and alternates.
//
// Getters of strings, children and the element run on the SDK's main queue and block the caller until
// they have run; the sizes and flags are read on the calling thread. `contentPath`, `setChildren` and
// `cacheContent` answer through a future and an optional callback; `addChild`, `removeChild` and
// `setCustomData` throw their failures as shared error pointers.

#include <OrvexMox/JSONValue.h>
#include <OrvexMox/Optional.h>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <orvexLumoLib/AsyncRequestContext.h>
#include <orvexLumoLib/AsyncResult.h>
#include <orvexLumoLib/CustomDataEntry.h>
#include <orvexLumoLib/RepresentationRelationship.h>
#include <string>
#include <vector>

namespace _orvexLumoLib {
class RepresentationInternal;
}

namespace orvexLumoLib {

class Element;
class Representation;

/// Chooses representations; an empty filter keeps every one.
using RepresentationFilter = std::function<bool(const std::shared_ptr<const Representation>&)>;

/// The local content path of each representation asked for, or why it could not be had.
using ContentPathMap = std::map<std::shared_ptr<const Representation>, ValueOrError<std::string>>;
using ContentPathMapCallback = std::function<void(const std::shared_ptr<ContentPathMap>&)>;

class Representation {
public:
    /// The service's id; empty until a record of the service has been applied to the representation.
    virtual std::string id() const = 0;
    /// The media type, such as "image/png".
    virtual std::string type() const = 0;
    virtual eRepresentationRelationship relationship() const = 0;
    virtual bool isFullSize() const = 0;
    virtual uint64_t width() const = 0;
    virtual uint64_t height() const = 0;
    virtual uint64_t contentLength() const = 0;
    virtual std::string url() const = 0;
    virtual std::string contentHash() const;

    /// The local path of the content: at once when it is known, else asked of the library service.
    /// `context`, when given, receives the request's context.
    virtual ResultFuture<std::string> contentPath(std::shared_ptr<AsyncRequestContext>* context = nullptr,
                                                  ResultCallback<std::string> callback = {}) = 0;
    /// Replaces the children as a whole. A representation the service stores is not changed in place:
    /// its element's set is replaced by one holding a local copy with the new children.
    virtual ResultFuture<bool> setChildren(const std::vector<std::shared_ptr<Representation>>& children,
                                           ResultCallback<bool> callback = {}) = 0;
    /// The children in their order; the filter runs on the calling thread.
    virtual std::vector<std::shared_ptr<const Representation>>
    children(const RepresentationFilter& filter = {}) const = 0;
    virtual std::vector<std::shared_ptr<Representation>>
    children(const RepresentationFilter& filter = {}) = 0;
    /// Single-child changes, refused once the representation is attached to an element.
    virtual void addChild(const std::shared_ptr<Representation>& child) = 0;
    virtual void removeChild(const std::shared_ptr<Representation>& child) = 0;
    /// The content paths of this representation's descendants that have content.
    virtual std::future<std::shared_ptr<ContentPathMap>>
    cacheContent(std::shared_ptr<AsyncRequestContext>* context = nullptr,
                 ContentPathMapCallback callback = {}) = 0;
    /// The owning element; null while the representation is not attached to one.
    virtual std::shared_ptr<Element> element() = 0;
    virtual std::shared_ptr<const Element> element() const = 0;
    /// Whether a local path of the content is known (not the same as isFileBased: a file-based
    /// representation made from an address has no local path until the service gives one).
    virtual bool hasLocalPath() const = 0;
    virtual bool isExternalLink() const = 0;
    virtual bool isFileBased() const = 0;
    virtual bool isMarkedDeleted() const = 0;
    virtual OrvexMox::Optional<OrvexMox::JSONValue> customData(const char* keyNamespace,
                                                               const char* keyName) const = 0;
    virtual void setCustomData(const char* keyNamespace, const char* keyName,
                               const OrvexMox::JSONValue& value) = 0;
    virtual ~Representation();
    virtual std::vector<CustomDataEntry> allCustomData() const = 0;
    /// The SDK's own object behind this interface; null when nothing owns it any more.
    virtual std::shared_ptr<_orvexLumoLib::RepresentationInternal> representationInternal() = 0;
    virtual std::shared_ptr<const _orvexLumoLib::RepresentationInternal> representationInternal() const = 0;
};

} // namespace orvexLumoLib
