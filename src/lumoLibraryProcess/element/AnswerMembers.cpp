/*
 * Looks up members of a parsed JSON answer and either insists on them or falls back. One lookup
 * treats a missing member and an answer that is no object alike; the integer readers turn that
 * into a thrown error, the string reader into the caller's fallback.
 */
#include "element/AnswerMembers.h"

#include <cinttypes>
#include <cstdio>
#include <orvexLumoLib/Error.h>
#include <rapidjson/document.h>

namespace _orvexLumoLib {

namespace {

// The pointer leads into the document, so it holds only while `object` lives unchanged. FindMember
// requires an object, hence the type check before it.
const rapidjson::Value* memberOf(const rapidjson::Value& object, const char* key) {
    if (!object.IsObject() || key == nullptr) {
        return nullptr;
    }
    auto member = object.FindMember(key);
    return member == object.MemberEnd() ? nullptr : &member->value;
}

const rapidjson::Value& requiredMember(const rapidjson::Value& object, const char* key) {
    const auto* member = memberOf(object, key);
    if (member == nullptr) {
        // The service's callers compare this text: no space between "key" and the quote.
        const std::string message = std::string("could not find the required key'") + key + "'";
        throw createErrorWithMessage(kErrorLogicalError, message.c_str(), {});
    }
    return *member;
}

[[noreturn]] void throwWrongType(const char* typeName, const char* key) {
    const std::string message = std::string("expected ") + typeName + " value for key '" + key + "'";
    throw createErrorWithMessage(kErrorLogicalError, message.c_str(), {});
}

} // namespace

int64_t getRequiredInt64(const rapidjson::Value& object, const char* key) {
    const auto& member = requiredMember(object, key);
    // The value must be a whole number within range: 9223372036854775808 is one too large and
    // throws, as does 1.0, which is parsed as a double.
    if (!member.IsInt64()) {
        throwWrongType("Int64", key);
    }
    return member.GetInt64();
}

uint64_t getRequiredUint64(const rapidjson::Value& object, const char* key) {
    const auto& member = requiredMember(object, key);
    // A negative number such as -1 fails this test and throws instead of wrapping round.
    if (!member.IsUint64()) {
        throwWrongType("Uint64", key);
    }
    return member.GetUint64();
}

std::string nonEmptyStringOr(const rapidjson::Value& object, const char* key, const std::string& fallback) {
    const auto* member = memberOf(object, key);
    if (member == nullptr || !member->IsString() || member->GetStringLength() == 0) {
        return fallback;
    }
    // Passing the length keeps a string whole even when it contains a NUL character.
    return std::string(member->GetString(), member->GetStringLength());
}

} // namespace _orvexLumoLib
