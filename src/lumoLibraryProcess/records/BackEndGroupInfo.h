#pragma once

#include <cstdint>
#include <memory>
#include <rapidjson/fwd.h>
#include <string>

namespace _orvexLumoLib {

struct BackEndGroupInfoImpl {
    std::string id;
    std::string name;
    int64_t createdDate = 0;
    int64_t modifiedDate = 0;
    std::string classifier;
    std::string parentId;
    std::string order;
};

// A group as the library service describes it. Copies share one set of fields.
class BackEndGroupInfo {
public:
    explicit BackEndGroupInfo(const std::string& id = {});
    explicit BackEndGroupInfo(std::shared_ptr<BackEndGroupInfoImpl> impl)
        : _ptr(std::move(impl)) {}
    virtual ~BackEndGroupInfo() = default;

    // Fills a group from its JSON; throws the error (as std::shared_ptr<OrvexMox::Error>) on failure.
    static BackEndGroupInfo createFromJson(const rapidjson::Value& value);

    const std::string& id() const { return _ptr->id; }
    const std::string& name() const { return _ptr->name; }
    int64_t createdDate() const { return _ptr->createdDate; }
    int64_t modifiedDate() const { return _ptr->modifiedDate; }
    const std::string& classifier() const { return _ptr->classifier; }
    const std::string& parentId() const { return _ptr->parentId; }
    // The stored order key, or "aab" when the service gave none.
    const std::string& order() const;

    BackEndGroupInfo& setId(const std::string& v);
    BackEndGroupInfo& setName(const std::string& v);
    BackEndGroupInfo& setCreatedDate(int64_t v);
    BackEndGroupInfo& setModifiedDate(int64_t v);
    BackEndGroupInfo& setClassifier(const std::string& v);
    BackEndGroupInfo& setParentId(const std::string& v);
    BackEndGroupInfo& setOrder(const std::string& v);

    const std::shared_ptr<BackEndGroupInfoImpl>& impl() const { return _ptr; }

    friend bool operator==(const BackEndGroupInfo& lhs, const BackEndGroupInfo& rhs);
    friend bool operator!=(const BackEndGroupInfo& lhs, const BackEndGroupInfo& rhs) { return !(lhs == rhs); }

private:
    std::shared_ptr<BackEndGroupInfoImpl> _ptr;
};

} // namespace _orvexLumoLib
