#pragma once

// An element is one asset of a library: a typed item (a graphic, an image, an audio clip, a colour and so
// on, told apart by its media type) with a name, tags, custom data, an order key within each group that
// holds it, and the representations that carry its content.
//
// Readers run on the SDK's main queue and block the caller until they have run; the dates, the deleted
// state and the library are read on the calling thread. Writers answer through a future and an optional
// callback and deliver every failure, their argument checks included, that way. Texts are zero-terminated
// UTF-8 and may be null.

#include <OrvexMox/JSONValue.h>
#include <OrvexMox/Optional.h>
#include <cstdint>
#include <memory>
#include <orvexLumoLib/AsyncResult.h>
#include <orvexLumoLib/CustomDataEntry.h>
#include <orvexLumoLib/OrderedNode.h>
#include <orvexLumoLib/Representation.h>
#include <set>
#include <string>
#include <vector>

namespace _orvexLumoLib {
class ElementInternal;
}

namespace orvexLumoLib {

class Group;
class Library;

class Element : public OrderedNode {
public:
    /// The service's id of the element; empty while the service does not know the element yet.
    virtual std::string id() const = 0;
    /// The service's reference of the element; empty until a record of the service has been applied.
    virtual std::string elementRef() const = 0;
    virtual std::string name() const = 0;
    virtual ResultFuture<bool> setName(const char* name, ResultCallback<bool> callback = {}) = 0;
    virtual std::string type() const = 0;
    virtual int64_t createdDate() const = 0;
    virtual int64_t modifiedDate() const = 0;
    virtual bool isDeleted() const = 0;
    /// Replaces the tags, at the service for an element it knows; each is trimmed, and the empty tag is
    /// dropped.
    virtual ResultFuture<bool> tags(const std::set<std::string>& tags,
                                    ResultCallback<bool> callback = {}) = 0;
    virtual std::set<std::string> tags() const = 0;

    /// The primary representation; null when the element has none, or more than one.
    virtual std::shared_ptr<const Representation> primaryRepresentation() const = 0;
    virtual std::shared_ptr<Representation> primaryRepresentation() = 0;
    virtual std::vector<std::shared_ptr<const Representation>>
    renditionRepresentations(const RepresentationFilter& filter = {}) const = 0;
    virtual std::vector<std::shared_ptr<Representation>>
    renditionRepresentations(const RepresentationFilter& filter = {}) = 0;
    virtual std::vector<std::shared_ptr<const Representation>>
    alternateRepresentations(const RepresentationFilter& filter = {}) const = 0;
    virtual std::vector<std::shared_ptr<Representation>>
    alternateRepresentations(const RepresentationFilter& filter = {}) = 0;
    /// Replaces the whole set of representations, at the service for an element it knows.
    virtual ResultFuture<bool> representations(const std::shared_ptr<Representation>& primary,
                                               const std::vector<std::shared_ptr<Representation>>& renditions,
                                               const std::vector<std::shared_ptr<Representation>>& alternates,
                                               ResultCallback<bool> callback = {}) = 0;
    /// All representations, the primary first; the filter runs on the calling thread.
    virtual std::vector<std::shared_ptr<const Representation>>
    representations(const RepresentationFilter& filter = {}) const = 0;
    virtual std::vector<std::shared_ptr<Representation>>
    representations(const RepresentationFilter& filter = {}) = 0;
    /// The representation filed under `id` (trimmed), or null.
    virtual std::shared_ptr<const Representation> representation(const char* id) const = 0;
    virtual std::shared_ptr<Representation> representation(const char* id) = 0;
    /// The local path of a rendition of `size`, made or found by the library service; with `useCache`
    /// false the service is asked not to answer from its cache.
    virtual ResultFuture<std::string> renditionPath(uint64_t size, bool useCache,
                                                    ResultCallback<std::string> callback = {}) = 0;
    virtual bool discardLocalContent() = 0;

    /// The element's order key within `group`; empty when the group does not hold the element.
    virtual std::string order(const std::shared_ptr<const Group>& group) const = 0;
    /// Null while the element is not, or no longer, in a library.
    virtual std::shared_ptr<const Library> library() const = 0;
    virtual std::shared_ptr<Library> library() = 0;
    /// Tells the service that the element, or one of its representations, was used; throws its
    /// failures, and does not wait for the service.
    virtual void reportUsage(const std::shared_ptr<Representation>& representation,
                             const std::string& usage) = 0;

    virtual OrvexMox::Optional<OrvexMox::JSONValue> customData(const char* keyNamespace,
                                                               const char* keyName) const = 0;
    virtual ResultFuture<bool> setCustomData(const char* keyNamespace, const char* keyName,
                                             const OrvexMox::JSONValue& value,
                                             ResultCallback<bool> callback = {}) = 0;
    virtual std::vector<CustomDataEntry> customData() const = 0;

    virtual std::shared_ptr<const _orvexLumoLib::ElementInternal> sharedFromThis() const = 0;
    virtual std::shared_ptr<_orvexLumoLib::ElementInternal> sharedFromThis() = 0;

    ~Element() override;
};

} // namespace orvexLumoLib
