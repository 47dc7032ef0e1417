#pragma once

#include <string>

namespace _orvexLumoLib {

// The id check that library and representation records share: trims the id in place and throws an
// error of `code` when it is, or becomes, empty.
void validateRecordId(std::string& id, int code);

// Throws an error of `code` when a record handle has no fields behind it.
void checkRecordImpl(const void* impl, int code);

} // namespace _orvexLumoLib
