#pragma once

#include "records/BackEndCustomData.h"

#include <OrvexMox/JSONValue.h>
#include <map>
#include <set>
#include <string>

namespace _orvexLumoLib {

// Each replaces the container's content wholesale when the JSON differs from it, and answers whether
// it changed anything, so that callers notify listeners only after a real change.

bool updateCustomDataMap(CustomDataMap& map, const OrvexMox::JSONObject& object);

// Compares count and membership only: an array that repeats one of the set's strings in place of
// another counts as unchanged.
bool updateStringSet(std::set<std::string>& set, const OrvexMox::JSONArray& array);

// The index maps classifier + "#" + group id to the group's order key; entries are objects with the
// string members "id", "classifier" and "order".
bool groupOrderIndexDiffers(const std::map<std::string, std::string>& index,
                            const OrvexMox::JSONArray& entries);
bool updateGroupOrderIndex(std::map<std::string, std::string>& index, const OrvexMox::JSONArray& entries);

} // namespace _orvexLumoLib
