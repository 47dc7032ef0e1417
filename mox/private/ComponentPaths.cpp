/*
 * Builds a path in the temporary directory, named by a hash of the component's identity and a new
 * UUID, so that repeated calls for one component get different paths.
 */
#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/Logging.h>
#include <OrvexMox/PathUtilities.h>
#include <OrvexMox/UUID.h>

namespace OrvexMox::PathUtilities {

std::string generateTemporaryFilePathForComponent(const std::string& uniqueLocalId,
                                                  const std::string& componentId,
                                                  const std::string& componentVersion) {
    MOX_ASSERT(!uniqueLocalId.empty(), "Composite id shouldn't be empty");
    MOX_ASSERT(!componentId.empty(), "Component id shouldn't be empty");
    MOX_ASSERT(!componentVersion.empty(), "Component version shouldn't be empty");
    // The parts are joined without separators, so "ab" + "c" and "a" + "bc" read alike; the UUID
    // keeps such names apart.
    const std::string identity = uniqueLocalId + componentId + componentVersion + generateUUID();
    const Optional<std::string> name = FileSystemUtilities::hashForData(identity.data(), identity.size());
    const std::string folder = FileSystemUtilities::temporaryDirectoryPath();
    if (!name.isValid() || folder.empty()) {
        MOX_LOG("mox.FileSystemUtilites", MOX_LOG_LEVEL_ERROR,
                "No temporary path for component " << componentId);
        // Failure is reported as an empty path, which callers must check for.
        return {};
    }
    return appendPathComponent(folder, name.value());
}

} // namespace OrvexMox::PathUtilities
