#pragma once

// The group every part of the SDK makes: the group's state, its link to itself, the validated factory
// of new local groups and the group's requests to the library service (rename, order, creation body).

#include "element/AnswerMembers.h"
#include "group/GroupInternal.h"
#include "library/LibraryInternal.h"

#include <cstdint>
#include <memory>
#include <orvexLumoLib/ValueOrError.h>
#include <rapidjson/fwd.h>
#include <string>

namespace _orvexLumoLib {

class GroupImpl : public GroupInternal, public std::enable_shared_from_this<GroupImpl> {
public:
    using GroupInternal::GroupInternal;
    ~GroupImpl() override;

    // A new local group, not yet in a library: trimmed name, order and classifier (null: "$default"),
    // checked in that order.
    static orvexLumoLib::ValueOrError<std::shared_ptr<GroupInternal>>
    create(const std::shared_ptr<SharedData>& sharedData, const char* name, const char* order,
           const char* classifier);

    // --- The node's self and back-end hooks -----------------------------------------------------------

    std::shared_ptr<const GroupInternal> _sharedSelf() const override { return shared_from_this(); }
    std::shared_ptr<GroupInternal> _sharedSelf() override { return shared_from_this(); }
    void updateNameAtBackEnd(const std::string& name, Completion<NameAndModified> completion) override;
    // The body of the group's creation request.
    std::string toJson() const override;

    // --- GroupInternal ------------------------------------------------------------------------------

    void updateOrderAtBackEnd(const std::string& order,
                              Completion<std::shared_ptr<GroupInternal>> completion) override;
    const GroupImpl* groupImpl() const override { return this; }
    GroupImpl* groupImpl() override { return this; }
};

} // namespace _orvexLumoLib
