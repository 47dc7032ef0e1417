#pragma once

// The manager's library map and the lists made from it: every list keeps the map's ascending id order.
// The functions that read a library through its public getters may run on any thread but the main
// queue (each getter waits for the main queue); the others run on the main queue.

#include "manager/ManagerOmtq.h"
#include "records/BackEndLibraryInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace _orvexLumoLib {

class LibraryInternal;
class SharedData;

using InternalLibraries = ManagerOmtq::InternalLibraries;
using InternalLibraryFilter = std::function<bool(const std::shared_ptr<LibraryInternal>&)>;

// Main queue.
InternalLibraries allLibraries(const ManagerOmtq::LibraryMap& map);
// The first library in id order that is neither shared with the user nor read-only and holds no string
// under the custom-data key "toolkit#id"; null when there is none. Main queue.
std::shared_ptr<LibraryInternal> findDefaultLibraryCandidate(const ManagerOmtq::LibraryMap& map);
// Brings the map to the service's list: known libraries take their records, new ones are made, and
// the ones the list no longer names leave the map and read as deleted. A record that cannot be applied
// is skipped. The list was asked for at `askedAt`: it brings back no group or element a library removed
// since. Tells no listener of libraries added or removed. Main queue.
void mergeLibraryInfos(ManagerOmtq::LibraryMap& map, const std::vector<BackEndLibraryInfo>& records,
                       const std::shared_ptr<SharedData>& sharedData, bool readOnlyToolkits,
                       std::chrono::steady_clock::time_point askedAt = {});
// A new library made from the record, with the record's etag. Throws code 19 when none can be made.
std::shared_ptr<LibraryInternal> libraryFromRecord(const std::shared_ptr<SharedData>& sharedData,
                                                   const BackEndLibraryInfo& record, bool readOnlyToolkits);

// Off the main queue: these read the libraries' public getters.
InternalLibraries filterLibraries(const InternalLibraries& libraries, const InternalLibraryFilter& filter);
InternalLibraries librariesWithId(const InternalLibraries& libraries, const std::string& id);
// Not shared with the user, not read-only, without a toolkit id.
InternalLibraries defaultLibraryCandidates(const InternalLibraries& libraries);
// The one created first; of libraries created at the same time, the first in the list. Null for none.
std::shared_ptr<LibraryInternal> earliestCreated(const InternalLibraries& libraries);

} // namespace _orvexLumoLib
