#pragma once

#include <string>

namespace _orvexLumoLib {

// Member names and defaults of the library service's JSON that other units share.
inline const std::string kCollaborationKey = "collaboration";
inline const std::string kDependencyIdsKey = "dependency_ids";
inline const std::string kElementsKey = "elements";
inline const std::string kLocalizedNamesKey = "localized_names";
inline const std::string kMoveFileKey = "moveFile";
inline const std::string kOwnershipKey = "ownership";
inline const std::string kRoleKey = "role";
inline const std::string kDefaultOwnership = "private";
inline const std::string kDefaultClassifier = "$default";
inline const std::string kEmptyJsonObjectText = "{}";

} // namespace _orvexLumoLib
