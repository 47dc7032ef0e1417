/*
 * Finds members of a JSON object by name through a small open-addressing table built on the first
 * lookup. Objects with too many members for the table are scanned instead, and either way the
 * first of several equal names wins.
 */
#include "records/JsonMemberIndex.h"

namespace _orvexLumoLib {

namespace {

std::string_view nameOf(const rapidjson::Value::Member& member) {
    return std::string_view(member.name.GetString(), member.name.GetStringLength());
}

} // namespace

void JsonMemberIndex::build() {
    _built = true;
    const auto begin = _value->MemberBegin();
    for (size_t position = 0; position < _value->MemberCount(); ++position) {
        const std::string_view name = nameOf(begin[position]);
        size_t slot = slotOf(name);
        bool repeated = false;
        for (; _slots[slot] != 0 && !repeated; slot = (slot + 1) % kSlots) {
            repeated = nameOf(begin[_slots[slot] - 1]) == name; // the first of a name stays
        }
        if (!repeated) {
            // Positions are stored plus one because 0 marks a free slot: the member at position 0
            // is stored as 1.
            _slots[slot] = static_cast<uint8_t>(position + 1);
        }
    }
}

const rapidjson::Value* JsonMemberIndex::find(std::string_view key) {
    if (_value == nullptr || !_value->IsObject()) {
        return nullptr;
    }
    const auto begin = _value->MemberBegin();
    if (_value->MemberCount() > kIndexedMembers) {
        for (auto member = begin; member != _value->MemberEnd(); ++member) {
            if (nameOf(*member) == key) {
                return &member->value;
            }
        }
        return nullptr;
    }
    if (!_built) {
        build();
    }
    // Probing must step exactly as in build(); reaching a free slot proves that the name is
    // absent.
    for (size_t slot = slotOf(key); _slots[slot] != 0; slot = (slot + 1) % kSlots) {
        const auto& member = begin[_slots[slot] - 1];
        if (nameOf(member) == key) {
            return &member.value;
        }
    }
    return nullptr;
}

} // namespace _orvexLumoLib
