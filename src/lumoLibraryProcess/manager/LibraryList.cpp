/*
 * Makes lists from the manager's map of libraries, picks default-library candidates, and brings
 * the map in line with the records the service sends. The merge updates known library objects in
 * place, so pointers handed out earlier stay current, while new ids go through libraryFromRecord.
 * Code that runs on the main queue reads fields and underscore methods directly; the functions
 * built on filterLibraries call public getters instead, which wait for that queue and so must not
 * be called on it.
 */
#include "manager/LibraryList.h"

#include "library/LibraryInternal.h"
#include "manager/ObjectFactory.h"
#include "queues/MainQueueCheck.h"

#include <OrvexMox/JSONValue.h>
#include <orvexLumoLib/Error.h>
#include <unordered_set>

namespace _orvexLumoLib {

namespace {

constexpr char kToolkitIdKey[] = "toolkit#id";

} // namespace

InternalLibraries allLibraries(const ManagerOmtq::LibraryMap& map) {
    InternalLibraries libraries;
    libraries.reserve(map.size());
    for (const auto& [id, library] : map) {
        libraries.push_back(library);
    }
    return libraries;
}

std::shared_ptr<LibraryInternal> findDefaultLibraryCandidate(const ManagerOmtq::LibraryMap& map) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    for (const auto& [id, library] : map) {
        if (!library || library->collaboration == orvexLumoLib::Library::kIncoming || library->readOnly) {
            continue;
        }
        const auto toolkit = library->_customData(kToolkitIdKey);
        // Only a string under the key rules a library out; a value of another type, such as a
        // number, counts as no toolkit.
        if (!toolkit.isValid() || toolkit.value().valueType() != OrvexMox::JSONValue::ValueType::String) {
            return library;
        }
    }
    return nullptr;
}

std::shared_ptr<LibraryInternal> libraryFromRecord(const std::shared_ptr<SharedData>& sharedData,
                                                   const BackEndLibraryInfo& record, bool readOnlyToolkits) {
    std::shared_ptr<LibraryInternal> library =
        factoryCreateLibraryFromBackEndInfo(sharedData, record, readOnlyToolkits);
    if (!library) {
        throw predefinedError(kErrorJsonParseFailed);
    }
    library->etag = record.etag();
    return library;
}

void mergeLibraryInfos(ManagerOmtq::LibraryMap& map, const std::vector<BackEndLibraryInfo>& records,
                       const std::shared_ptr<SharedData>& sharedData, bool readOnlyToolkits,
                       LibraryInternal::AskedAt askedAt) {
    ORVEX_ASSERT_ON_MAIN_QUEUE();
    // Starts with all known libraries and strikes out the ones the records name, so what is left
    // is gone from the service. With a map of A and B and records for B and C, B is updated, C is
    // added and A stays here to be removed.
    std::unordered_set<std::shared_ptr<LibraryInternal>> unseen;
    for (const auto& [id, library] : map) {
        unseen.insert(library);
    }
    for (const BackEndLibraryInfo& record : records) {
        if (record.id().empty()) {
            continue;
        }
        try {
            const auto known = map.find(record.id());
            if (known != map.end()) {
                // The list was read outside the library's request queue, maybe before answers the
                // library has taken since.
                known->second->_updateWithBackEndInfo(record, readOnlyToolkits, false,
                                                      LibraryInternal::RecordSource::Elsewhere, askedAt);
                known->second->etag = record.etag();
                unseen.erase(known->second);
            } else {
                map.emplace(record.id(), libraryFromRecord(sharedData, record, readOnlyToolkits));
            }
        } catch (...) {
            // One record that cannot be applied costs only itself.
        }
    }
    for (const std::shared_ptr<LibraryInternal>& gone : unseen) {
        if (gone) {
            // The set's own reference keeps the library alive after it leaves the map, so it can
            // still be marked deleted for callers that hold it. Removal waits until the records
            // are done, because the loop above looks libraries up in the map.
            map.erase(gone->_storedId());
            gone->_markTreeDeleted(true);
        }
    }
}

InternalLibraries filterLibraries(const InternalLibraries& libraries, const InternalLibraryFilter& filter) {
    InternalLibraries kept;
    for (const std::shared_ptr<LibraryInternal>& library : libraries) {
        // An empty std::function would throw when called, so no filter means that the whole list
        // is kept.
        if (!filter || filter(library)) {
            kept.push_back(library);
        }
    }
    return kept;
}

InternalLibraries librariesWithId(const InternalLibraries& libraries, const std::string& id) {
    return filterLibraries(
        libraries, [&](const std::shared_ptr<LibraryInternal>& library) { return library->id() == id; });
}

InternalLibraries defaultLibraryCandidates(const InternalLibraries& libraries) {
    return filterLibraries(libraries, [](const std::shared_ptr<LibraryInternal>& library) {
        return library->collaborationType() != orvexLumoLib::Library::kIncoming && !library->isReadOnly() &&
               library->toolkitId().empty();
    });
}

std::shared_ptr<LibraryInternal> earliestCreated(const InternalLibraries& libraries) {
    std::shared_ptr<LibraryInternal> earliest;
    for (const std::shared_ptr<LibraryInternal>& library : libraries) {
        // The strict comparison lets the earlier entry win a tie: for dates 5, 3, 3 the second
        // library is returned, not the third.
        if (!earliest || library->createdDate() < earliest->createdDate()) {
            earliest = library;
        }
    }
    return earliest;
}

} // namespace _orvexLumoLib
