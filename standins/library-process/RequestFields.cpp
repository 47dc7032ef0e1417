/*
 * Reads members of a request's JSON and checks their types. Each function passes its test and a
 * description to typed(), which throws a ServiceError with status 400 on a mismatch. A fallback,
 * or null for objects and arrays, is thus used only for a missing member, never to cover up a
 * wrong type.
 */
#include "RequestFields.h"

#include "Store.h"

namespace lumo::libproc::field {

namespace {

// The member, checked to be of the type `is` tests for when it is there.
template <class Is>
const json::Value* typed(const json::Value& object, const char* key, Is is, const char* what) {
    const json::Value* value = json::member(object, key);
    // A number "name" read through string(), for example, gives the text "name must be a string".
    if (value && !is(*value))
        throw ServiceError{400, std::string(key) + " must be " + what};
    return value;
}

} // namespace

std::string string(const json::Value& object, const char* key, const std::string& fallback) {
    const json::Value* v = typed(
        object, key, [](const json::Value& x) { return x.IsString(); }, "a string");
    // Built with the length, so that a string holding a NUL character is not cut short.
    return v ? std::string(v->GetString(), v->GetStringLength()) : fallback;
}

// Values with a fraction and those beyond the signed 64-bit range are refused, not rounded or
// clipped; even 3.0 counts as a double in RapidJSON.
int64_t integer(const json::Value& object, const char* key, int64_t fallback) {
    const json::Value* v = typed(
        object, key, [](const json::Value& x) { return x.IsInt64(); }, "an integer");
    return v ? v->GetInt64() : fallback;
}

bool boolean(const json::Value& object, const char* key, bool fallback) {
    const json::Value* v = typed(
        object, key, [](const json::Value& x) { return x.IsBool(); }, "true or false");
    return v ? v->GetBool() : fallback;
}

// The pointer refers into `parent` and is valid only as long as that document.
const json::Value* object(const json::Value& parent, const char* key) {
    return typed(
        parent, key, [](const json::Value& x) { return x.IsObject(); }, "an object");
}

const json::Value* array(const json::Value& parent, const char* key) {
    return typed(
        parent, key, [](const json::Value& x) { return x.IsArray(); }, "an array");
}

} // namespace lumo::libproc::field
