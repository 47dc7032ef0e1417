#pragma once

#include "records/BackEndCustomData.h"

#include <cstdint>
#include <memory>
#include <orvexLumoLib/RepresentationRelationship.h>
#include <orvexLumoLib/ValueOrError.h>
#include <rapidjson/fwd.h>
#include <string>
#include <vector>

namespace _orvexLumoLib {

class BackEndRepresentationInfo;

struct BackEndRepresentationInfoImpl {
    BackEndRepresentationInfoImpl() = default;
    // With the given (non-null) custom data, as a reader makes it.
    explicit BackEndRepresentationInfoImpl(CustomDataPtr data); // defined below, where children are complete

    std::string id;
    std::string type;
    std::string relationship; // the service's text as it came
    bool isFullSize = false;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t contentLength = 0;
    std::string path;
    std::string url;
    std::string contentHash;
    std::vector<BackEndRepresentationInfo> children;
    bool isExternalLink = false;
    bool moveFile = false;
    CustomDataPtr customData = std::make_shared<CustomDataMap>();
    bool isChild = false; // read as a child of another representation
};

// A representation as the library service describes it. Copies share one set of fields.
class BackEndRepresentationInfo {
public:
    BackEndRepresentationInfo();
    explicit BackEndRepresentationInfo(std::shared_ptr<BackEndRepresentationInfoImpl> impl)
        : _ptr(std::move(impl)) {}
    virtual ~BackEndRepresentationInfo() = default;

    static orvexLumoLib::ValueOrError<BackEndRepresentationInfo>
    createFromJson(const rapidjson::Value& value);

    const std::string& id() const { return _ptr->id; }
    const std::string& type() const { return _ptr->type; }
    const std::string& relationship() const { return _ptr->relationship; }
    bool isFullSize() const { return _ptr->isFullSize; }
    uint64_t width() const { return _ptr->width; }
    uint64_t height() const { return _ptr->height; }
    uint64_t contentLength() const { return _ptr->contentLength; }
    const std::string& path() const { return _ptr->path; }
    const std::string& url() const { return _ptr->url; }
    const std::string& contentHash() const { return _ptr->contentHash; }
    std::vector<BackEndRepresentationInfo>& children() const { return _ptr->children; }
    bool isExternalLink() const { return _ptr->isExternalLink; }
    bool moveFile() const { return _ptr->moveFile; }
    CustomDataPtr customData() const { return _ptr->customData; }
    bool isChild() const { return _ptr->isChild; }
    // Content that lives in a file or at an address, as opposed to an external link.
    bool isFileBased() const { return !_ptr->isExternalLink && (!_ptr->path.empty() || !_ptr->url.empty()); }

    BackEndRepresentationInfo& setId(const std::string& v);
    BackEndRepresentationInfo& setType(const std::string& v);
    BackEndRepresentationInfo& setRelationship(const std::string& v);
    BackEndRepresentationInfo& setIsFullSize(bool v);
    BackEndRepresentationInfo& setWidth(uint64_t v);
    BackEndRepresentationInfo& setHeight(uint64_t v);
    BackEndRepresentationInfo& setContentLength(uint64_t v);
    BackEndRepresentationInfo& setPath(const std::string& v);
    BackEndRepresentationInfo& setUrl(const std::string& v);
    BackEndRepresentationInfo& setContentHash(const std::string& v);
    BackEndRepresentationInfo& setIsExternalLink(bool v);
    BackEndRepresentationInfo& setMoveFile(bool v);
    BackEndRepresentationInfo& setIsChild(bool v);

    // Id and relationship checks; throws an error of the given code.
    orvexLumoLib::eRepresentationRelationship validate(int code) const;

    const std::shared_ptr<BackEndRepresentationInfoImpl>& impl() const { return _ptr; }

    friend bool operator==(const BackEndRepresentationInfo& lhs, const BackEndRepresentationInfo& rhs);
    friend bool operator!=(const BackEndRepresentationInfo& lhs, const BackEndRepresentationInfo& rhs) {
        return !(lhs == rhs);
    }

private:
    std::shared_ptr<BackEndRepresentationInfoImpl> _ptr;
};

inline BackEndRepresentationInfoImpl::BackEndRepresentationInfoImpl(CustomDataPtr data)
    : customData(std::move(data)) {}

orvexLumoLib::eRepresentationRelationship relationshipFromString(const std::string& text);
// "primary", "rendition", "alternate" or "child"; "" for any other value.
std::string relationshipToString(orvexLumoLib::eRepresentationRelationship relationship);

orvexLumoLib::eRepresentationRelationship validateRepresentationInfo(BackEndRepresentationInfoImpl& impl,
                                                                     int code);

} // namespace _orvexLumoLib
