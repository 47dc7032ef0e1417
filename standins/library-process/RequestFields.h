#pragma once

#include "Json.h"

#include <cstdint>
#include <string>

// Members of a request body, read strictly: a member that is there with another JSON type than the
// request needs is refused with 400 (a ServiceError naming the member), never read as if it were
// missing, so that no part of a malformed request is applied. A member that is not there gives the
// fallback.
namespace lumo::libproc::field {

std::string string(const json::Value& object, const char* key, const std::string& fallback = {});
int64_t integer(const json::Value& object, const char* key, int64_t fallback = 0);
bool boolean(const json::Value& object, const char* key, bool fallback = false);
// The member when it is an object, or an array; null when there is none.
const json::Value* object(const json::Value& parent, const char* key);
const json::Value* array(const json::Value& parent, const char* key);

} // namespace lumo::libproc::field
