/*
 * Keeps an element's fields in a struct behind a shared pointer, so passing an element around
 * copies a pointer and no fields. Most code uses the getters and the chainable setters, while a
 * serializer helper takes the struct from impl() and works on its fields directly. Tags and custom
 * data sit behind pointers of their own and can be shared separately from the rest.
 */
#pragma once

#include "records/BackEndCustomData.h"
#include "records/BackEndGroupInfo.h"
#include "records/BackEndRepresentationInfo.h"

#include <cstdint>
#include <memory>
#include <orvexLumoLib/ValueOrError.h>
#include <rapidjson/fwd.h>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace _orvexLumoLib {

using TagSetPtr = std::shared_ptr<std::set<std::string>>;

// Copying this struct doesn't fully detach an element: the strings and containers are duplicated,
// but the tag set, the custom data and the fields behind each group stay shared with the source.
struct BackEndElementInfoImpl {
    BackEndElementInfoImpl() = default;
    // With the given (non-null) tag set and custom data, as a reader makes them.
    BackEndElementInfoImpl(TagSetPtr tagSet, CustomDataPtr data)
        : tags(std::move(tagSet))
        , customData(std::move(data)) {}

    std::string id;
    std::string name;
    std::string type; // media type
    // Not allocated when the two-argument constructor is used, as its initializer replaces this
    // one; the same holds for `customData`.
    TagSetPtr tags = std::make_shared<std::set<std::string>>();
    std::set<std::string> dependencyIds;
    std::unordered_map<std::string, std::string> localizedNames;
    std::string elementRef;
    bool isAutoNamed = false;
    int64_t createdDate = 0;
    int64_t modifiedDate = 0;
    std::vector<BackEndRepresentationInfo> representations;
    std::vector<BackEndGroupInfo> groups; // each with the element's order in it
    CustomDataPtr customData = std::make_shared<CustomDataMap>();
};

// An element as the library service describes it. Copies share one set of fields.
class BackEndElementInfo {
public:
    BackEndElementInfo();
    // The pointer must not be null, since the getters, the setters and the comparison dereference
    // it unchecked. The element works on the given struct itself, not on a copy.
    explicit BackEndElementInfo(std::shared_ptr<BackEndElementInfoImpl> impl)
        : _ptr(std::move(impl)) {}
    // Declaring the destructor suppresses the implicit move operations, so std::move on an element
    // copies the pointer and the source stays usable.
    virtual ~BackEndElementInfo() = default;

    // Failure comes back in the result, whereas BackEndGroupInfo::createFromJson throws it.
    static orvexLumoLib::ValueOrError<BackEndElementInfo> createFromJson(const rapidjson::Value& value);

    const std::string& id() const { return _ptr->id; }
    const std::string& name() const { return _ptr->name; }
    const std::string& type() const { return _ptr->type; }
    // A reference to the pointer itself: assigning to it swaps the tag set for all copies of this
    // element. The const covers the handle, not the fields, so the container getters below also
    // allow changes.
    TagSetPtr& tags() const { return _ptr->tags; }
    std::set<std::string>& dependencyIds() const { return _ptr->dependencyIds; }
    std::unordered_map<std::string, std::string>& localizedNames() const { return _ptr->localizedNames; }
    const std::string& elementRef() const { return _ptr->elementRef; }
    bool isAutoNamed() const { return _ptr->isAutoNamed; }
    int64_t createdDate() const { return _ptr->createdDate; }
    int64_t modifiedDate() const { return _ptr->modifiedDate; }
    std::vector<BackEndRepresentationInfo>& representations() const { return _ptr->representations; }
    std::vector<BackEndGroupInfo>& groups() const { return _ptr->groups; }
    // Returned by value, so a caller can edit the shared map but can't make the element point to
    // another one.
    CustomDataPtr customData() const { return _ptr->customData; }

    BackEndElementInfo& setId(const std::string& v);
    BackEndElementInfo& setName(const std::string& v);
    BackEndElementInfo& setType(const std::string& v);
    BackEndElementInfo& setElementRef(const std::string& v);
    BackEndElementInfo& setIsAutoNamed(bool v);
    BackEndElementInfo& setCreatedDate(int64_t v);
    BackEndElementInfo& setModifiedDate(int64_t v);

    const std::shared_ptr<BackEndElementInfoImpl>& impl() const { return _ptr; }

    // Compares everything but the element reference and the localized names.
    friend bool operator==(const BackEndElementInfo& lhs, const BackEndElementInfo& rhs);
    friend bool operator!=(const BackEndElementInfo& lhs, const BackEndElementInfo& rhs) {
        return !(lhs == rhs);
    }

private:
    std::shared_ptr<BackEndElementInfoImpl> _ptr;
};

} // namespace _orvexLumoLib
