// The library service's change messages: a library deleted, or libraries whose elements changed. Each
// keeps the tables current and tells the application which of its watched references changed.

#include "accessor/AccessorAPIImpl.h"
#include "accessor/ElementReference.h"
#include "records/BackEndJsonCodec.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <rapidjson/document.h>
#include <unordered_set>

namespace _orvexLumoLib {

namespace {

// The watched references a change reports, each once, in the order first met.
class ChangedReferences {
public:
    void add(const std::string& reference) {
        if (seen.insert(reference).second) {
            list.push_back(reference);
        }
    }
    std::vector<std::string> take() { return std::move(list); }

private:
    std::unordered_set<std::string> seen;
    std::vector<std::string> list;
};

// Whether an element entry of the change has a type index at or beyond `known`.
bool namesTypeBeyond(const rapidjson::Value& change, size_t known) {
    for (const auto& library : change.GetObject()) {
        if (!library.value.IsObject()) {
            continue;
        }
        const auto elements = library.value.FindMember("elements");
        if (elements == library.value.MemberEnd() || !elements->value.IsObject()) {
            continue;
        }
        for (const auto& element : elements->value.GetObject()) {
            if (!element.value.IsObject()) {
                continue;
            }
            const auto type = element.value.FindMember("type");
            if (type != element.value.MemberEnd() && type->value.IsInt64() && type->value.GetInt64() >= 0 &&
                static_cast<uint64_t>(type->value.GetInt64()) >= known) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

void AccessorAPIImpl::handleLibraryDeleted(const std::string& libraryId) {
    if (_state != kInitialized) {
        return;
    }
    std::scoped_lock both(_tablesLock, _watchLock);
    // A shut-down that came while this waited for the locks has emptied the tables for good.
    if (_state != kInitialized) {
        return;
    }
    const auto library = _libraries.find(libraryId);
    if (library == _libraries.end()) {
        return;
    }
    const LookupLibraryInfo deleted = std::move(library->second);
    _libraries.erase(library);
    const std::string keyPrefix = makeElementKey(libraryId, "");
    std::vector<std::string> changed;
    for (auto element = _elements.begin(); element != _elements.end();) {
        if (element->second.libraryId != libraryId) {
            ++element;
            continue;
        }
        const std::string elementId = element->first.substr(keyPrefix.size());
        const std::string reference =
            makeElementReference(deleted.domain, deleted.path, libraryId, elementId);
        if (_watchedReferences.contains(reference)) {
            changed.push_back(reference);
        }
        element = _elements.erase(element);
    }
    postElementsChanged(std::move(changed), false);
}

void AccessorAPIImpl::handleLibraryChanged(const std::string& payload, bool local) {
    if (_state != kInitialized) {
        return;
    }
    const auto parsed = parseJsonDocument(payload);
    const rapidjson::Document& document = *parsed;
    if (document.HasParseError() || !document.IsObject()) {
        // A change that cannot be applied is learned from the file instead.
        std::unique_lock tables(_tablesLock);
        if (_state == kInitialized) {
            loadLibraryLookupFile();
        }
        return;
    }
    std::scoped_lock both(_tablesLock, _watchLock);
    if (_state != kInitialized) {
        return;
    }
    // The library process writes its file before it sends the change, so a type index beyond the
    // table names a type the file gained since it was read: the types are taken from the file again,
    // once, before any element of the change is read against them.
    if (namesTypeBeyond(document, _elementTypes.size())) {
        refreshElementTypes();
    }
    ChangedReferences changed;
    // Made once, on the first element that arrives: a large change must not read every watched
    // reference again for each of its elements.
    std::optional<std::unordered_map<std::string, std::vector<std::string>>> unavailable;
    for (const auto& [id, entry] : document.GetObject()) {
        const std::string libraryId(id.GetString(), id.GetStringLength());
        LookupLibraryInfo library;
        if (!readLibraryEntry(entry, library)) {
            continue;
        }
        if (const auto known = _libraries.find(libraryId); known == _libraries.end()) {
            _libraries.emplace(libraryId, library);
        } else if (known->second.name != library.name) {
            known->second.name = library.name;
        }
        const auto elements = entry.FindMember("elements");
        if (elements == entry.MemberEnd() || !elements->value.IsObject()) {
            continue;
        }
        for (const auto& [name, value] : elements->value.GetObject()) {
            const std::string elementId(name.GetString(), name.GetStringLength());
            const std::string key = makeElementKey(libraryId, elementId);
            // Made only for an element the tables hold: an arriving one is matched by its key.
            const auto reportIfWatched = [&] {
                const std::string reference =
                    makeElementReference(library.domain, library.path, libraryId, elementId);
                if (_watchedReferences.contains(reference)) {
                    changed.add(reference);
                }
            };
            const auto stored = _elements.find(key);
            if (value.IsNull()) {
                if (stored != _elements.end()) {
                    _elements.erase(stored);
                    reportIfWatched();
                }
                continue;
            }
            if (!value.IsObject()) {
                continue;
            }
            LookupElementInfo record = loadElementReps(libraryId, value);
            if (record.path.empty()) {
                continue;
            }
            if (stored == _elements.end()) {
                if (!unavailable) {
                    unavailable = unavailableWatchedReferences();
                }
                // A watched reference whose element arrives: matched by its whole element key, so that an
                // element of the same id in another library does not count.
                if (const auto watched = unavailable->find(key); watched != unavailable->end()) {
                    for (const std::string& spelling : watched->second) {
                        changed.add(spelling);
                    }
                }
                _elements.emplace(key, std::move(record));
                continue;
            }
            // A file that moved is a change too, even when the modification value stayed.
            if (stored->second.modified != record.modified || stored->second.path != record.path) {
                reportIfWatched();
                stored->second = std::move(record);
            }
        }
    }
    postElementsChanged(changed.take(), local);
}

std::unordered_map<std::string, std::vector<std::string>>
AccessorAPIImpl::unavailableWatchedReferences() const {
    std::unordered_map<std::string, std::vector<std::string>> unavailable;
    for (const auto& [reference, count] : _watchedReferences) {
        const auto key = elementKeyFromReference(reference);
        if (key.isValid() && !_elements.contains(key.value())) {
            unavailable[key.value()].push_back(reference);
        }
    }
    return unavailable;
}

} // namespace _orvexLumoLib
