#pragma once

#include "records/BackEndCustomData.h"
#include "records/BackEndElementInfo.h"
#include "records/BackEndGroupInfo.h"

#include <cstdint>
#include <memory>
#include <orvexLumoLib/ValueOrError.h>
#include <rapidjson/fwd.h>
#include <string>
#include <vector>

namespace _orvexLumoLib {

// What a library's ownership and collaboration role mean for the user.
struct LibrarySharing {
    bool isPublic = false;
    bool isReadOnly = false;
    uint8_t sharingKind = 0; // 0 private, 1 shared by the user, 2 shared with the user or public
};

LibrarySharing librarySharingFromOwnership(const std::string& ownership, const std::string& role);

struct BackEndLibraryInfoImpl {
    std::string id;
    std::string name;
    int64_t createdDate = 0;
    int64_t modifiedDate = 0;
    std::string ownership;
    std::string role;
    bool isPublic = false;
    bool isReadOnly = false;
    bool spareFlag = false;
    bool hasElements = false;
    uint8_t sharingKind = 0;
    std::string teamId;
    // The service's version tag of the library (interface version 15 and later); empty when it sends none.
    std::string etag;
    std::vector<BackEndElementInfo> elements;
    std::vector<BackEndGroupInfo> groups;
    CustomDataPtr customData = std::make_shared<CustomDataMap>();

    void deriveSharing();
};

// A library as the library service describes it. Copies share one set of fields; a move hands them
// over, so that a record's last holder can give a new library the fields instead of copies of them
// (a record moved from is only to be assigned or destroyed).
class BackEndLibraryInfo {
public:
    // An empty record: no id, no dates, no elements, groups or custom data.
    BackEndLibraryInfo();
    BackEndLibraryInfo(const std::string& id, const std::string& name, int64_t createdDate,
                       int64_t modifiedDate, const std::string& ownership, const std::string& role,
                       const std::vector<BackEndElementInfo>& elements,
                       const std::vector<BackEndGroupInfo>& groups, const CustomDataMap& customData,
                       const std::string& teamId);
    explicit BackEndLibraryInfo(std::shared_ptr<BackEndLibraryInfoImpl> impl)
        : _ptr(std::move(impl)) {}
    virtual ~BackEndLibraryInfo() = default;
    BackEndLibraryInfo(const BackEndLibraryInfo&) = default;
    BackEndLibraryInfo(BackEndLibraryInfo&&) noexcept = default;
    BackEndLibraryInfo& operator=(const BackEndLibraryInfo&) = default;
    BackEndLibraryInfo& operator=(BackEndLibraryInfo&&) noexcept = default;

    static orvexLumoLib::ValueOrError<BackEndLibraryInfo> createFromJson(const rapidjson::Value& value);
    static orvexLumoLib::ValueOrError<BackEndLibraryInfo> createFromJsonText(const std::string& text);
    // The service's library list: an array of libraries, an object whose "libraries" member holds
    // them, or an object of libraries. Libraries that fail to read are left out (and logged).
    static orvexLumoLib::ValueOrError<std::shared_ptr<std::vector<BackEndLibraryInfo>>>
    createLibrariesFromJson(const rapidjson::Value& value);

    // The record with everything it holds, as compact JSON text. Throws when the id is empty, and
    // (code 2) when custom data holds NaN or an infinity, which JSON cannot hold.
    std::string toJson() const;

    const std::string& id() const { return _ptr->id; }
    const std::string& name() const { return _ptr->name; }
    int64_t createdDate() const { return _ptr->createdDate; }
    int64_t modifiedDate() const { return _ptr->modifiedDate; }
    const std::string& ownership() const { return _ptr->ownership; }
    const std::string& role() const { return _ptr->role; }
    const std::string& teamId() const { return _ptr->teamId; }
    const std::string& etag() const { return _ptr->etag; }
    std::vector<BackEndElementInfo>& elements() const { return _ptr->elements; }
    std::vector<BackEndGroupInfo>& groups() const { return _ptr->groups; }
    CustomDataPtr customData() const { return _ptr->customData; }
    bool isPublic() const { return _ptr->isPublic; }
    bool isReadOnly() const { return _ptr->isReadOnly; }
    uint8_t sharingKind() const { return _ptr->sharingKind; }
    bool spareFlag() const { return _ptr->spareFlag; }
    bool hasElements() const { return _ptr->hasElements || !_ptr->elements.empty(); }

    // Assigns, then checks the id (trimmed in place); throws an error of code 19 when it is empty.
    BackEndLibraryInfo& setId(const std::string& v);
    BackEndLibraryInfo& setName(const std::string& v);
    BackEndLibraryInfo& setCreatedDate(int64_t v);
    BackEndLibraryInfo& setModifiedDate(int64_t v);
    BackEndLibraryInfo& setOwnership(const std::string& v);
    BackEndLibraryInfo& setRole(const std::string& v);
    BackEndLibraryInfo& setTeamId(const std::string& v);
    BackEndLibraryInfo& setHasElements(bool v);

    void validateId(int code) const;

    const std::shared_ptr<BackEndLibraryInfoImpl>& impl() const { return _ptr; }

    // Compares everything but the role (which counts through the sharing values), hasElements and spareFlag.
    friend bool operator==(const BackEndLibraryInfo& lhs, const BackEndLibraryInfo& rhs);
    friend bool operator!=(const BackEndLibraryInfo& lhs, const BackEndLibraryInfo& rhs) {
        return !(lhs == rhs);
    }

private:
    std::shared_ptr<BackEndLibraryInfoImpl> _ptr;
};

void validateLibraryId(BackEndLibraryInfoImpl& impl, int code);

} // namespace _orvexLumoLib
