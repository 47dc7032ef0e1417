#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <rapidjson/document.h>
#include <string_view>

namespace _orvexLumoLib {

// Finds members of one JSON value by name as the document reader looks them up: the first member of
// that name in document order; a value that is not an object has none. An index of the names, made
// at the first lookup, spares scanning the members once for every field of a record.
class JsonMemberIndex {
public:
    explicit JsonMemberIndex(const rapidjson::Value* value)
        : _value(value) {}

    const rapidjson::Value* find(std::string_view key);

private:
    static constexpr size_t kSlots = 64;
    // Larger objects are scanned: records have fewer members.
    static constexpr size_t kIndexedMembers = kSlots / 2;

    static size_t slotOf(std::string_view name) {
        if (name.empty()) {
            return 0;
        }
        const auto first = static_cast<unsigned char>(name.front());
        const auto last = static_cast<unsigned char>(name.back());
        return (name.size() * 31 + first * 7 + last) % kSlots;
    }
    void build();

    const rapidjson::Value* _value;
    bool _built = false;
    std::array<uint8_t, kSlots> _slots{}; // a member's position plus one; 0 is free
};

} // namespace _orvexLumoLib
