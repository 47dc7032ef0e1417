/*
 * Brings maps and sets held in memory in line with JSON collections. Each updater first compares
 * the two and returns false with the container untouched when they match; otherwise it clears the
 * container, refills it from the JSON and returns true. Entries of the wrong type are left out of
 * the refill.
 */
#include "records/JsonCollectionUpdaters.h"

namespace _orvexLumoLib {

using OrvexMox::JSONArray;
using OrvexMox::JSONObject;
using OrvexMox::JSONValue;

namespace {

// The index key and order of a well-formed group-order entry.
bool readGroupOrderEntry(const JSONValue& entry, std::string& indexKey, std::string& order) {
    // The type is checked before the value is viewed as an object. Both output strings keep their
    // old content whenever false is returned.
    if (entry.valueType() != JSONValue::ValueType::Object) {
        return false;
    }
    const JSONObject object = entry.jsonObjectValue();
    const auto id = object.stringValueForKey("id");
    const auto classifier = object.stringValueForKey("classifier");
    const auto orderValue = object.stringValueForKey("order");
    if (!id.isValid() || !classifier.isValid() || !orderValue.isValid()) {
        return false;
    }
    // Classifier "c" with id "7" gives the key "c#7", so equal ids under different classifiers
    // stay apart.
    indexKey = classifier.value() + "#" + id.value();
    order = orderValue.value();
    return true;
}

} // namespace

bool updateCustomDataMap(CustomDataMap& map, const JSONObject& object) {
    const auto keys = object.keys();
    // With equal sizes, finding each JSON key in the map with an equal value is enough; a key held
    // only by the map would show up as a size difference.
    if (map.size() == keys.size()) {
        bool same = true;
        for (const std::string& key : keys) {
            const auto found = map.find(key);
            const auto value = object.valueForKey(key);
            if (found == map.end() || !value.isValid() || !found->second.isEqual(value.value())) {
                same = false;
                break;
            }
        }
        if (same) {
            return false;
        }
    }
    map.clear();
    for (const std::string& key : keys) {
        const auto value = object.valueForKey(key);
        if (value.isValid()) {
            map[key] = value.value();
        }
    }
    return true;
}

bool updateStringSet(std::set<std::string>& set, const JSONArray& array) {
    const size_t count = array.count();
    if (set.size() == count) {
        bool same = true;
        // Order does not matter: {"a", "b"} matches ["b", "a"]. A non-string item ends the
        // comparison as a difference.
        for (size_t i = 0; i < count && same; ++i) {
            const JSONValue item = array.valueAtIndex(i);
            same = item.valueType() == JSONValue::ValueType::String && set.count(item.stringValue()) != 0;
        }
        if (same) {
            return false;
        }
    }
    set.clear();
    for (size_t i = 0; i < count; ++i) {
        const JSONValue item = array.valueAtIndex(i);
        // From ["a", 3] only "a" is kept.
        if (item.valueType() == JSONValue::ValueType::String) {
            set.insert(item.stringValue());
        }
    }
    return true;
}

// Changes nothing, so it can be asked on its own before an update. A malformed entry counts as a
// difference.
bool groupOrderIndexDiffers(const std::map<std::string, std::string>& index, const JSONArray& entries) {
    try {
        const size_t count = entries.count();
        if (count != index.size()) {
            return true;
        }
        std::string indexKey;
        std::string order;
        for (size_t i = 0; i < count; ++i) {
            if (!readGroupOrderEntry(entries.valueAtIndex(i), indexKey, order)) {
                return true;
            }
            const auto found = index.find(indexKey);
            if (found == index.end() || found->second != order) {
                return true;
            }
        }
        return false;
    } catch (...) {
        // An exception while reading the entries is answered as a difference, not passed to the
        // caller.
        return true;
    }
}

bool updateGroupOrderIndex(std::map<std::string, std::string>& index, const JSONArray& entries) {
    if (!groupOrderIndexDiffers(index, entries)) {
        return false;
    }
    index.clear();
    // Both strings are reused across entries; they are stored only after a successful read, so
    // values from an earlier entry cannot leak in.
    std::string indexKey;
    std::string order;
    for (size_t i = 0; i < entries.count(); ++i) {
        if (readGroupOrderEntry(entries.valueAtIndex(i), indexKey, order)) {
            index[indexKey] = order;
        }
    }
    return true;
}

} // namespace _orvexLumoLib
