/*
 * Turns a JSON file in the temporary folder into diagnostic switches. `loadRunTimeSettings` finds,
 * reads and parses the file, then builds a fresh `RunTimeSettings` whose constructor runs a
 * `JSONParser` over the root object. The `serialize` methods pair key names with fields, and the
 * outer one passes the parser on to the two nested records. The caller's target is written only
 * after all of that has succeeded.
 */
#include "settings/RunTimeSettings.h"

#include "foundation/CappedFileRead.h"
#include "settings/JSONParser.h"

#include <OrvexMox/DataBuffer.h>
#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/PathUtilities.h>
#include <limits>

namespace _orvexLumoLib {

// The key strings are the file format, so renaming one makes existing files lose that switch
// silently: a key that is not found counts as missing, which is no error here.
void LumoLibraryProcessSettings::serialize(ISerializer& serializer) {
    serializer.visit("logNotificationRequests", logNotificationRequests, false);
    serializer.visit("logURLAndToken", logURLAndToken, false);
    serializer.visit("enableCharlesProxy", enableCharlesProxy, false);
}

void InternalLoggingSettings::serialize(ISerializer& serializer) {
    serializer.visit("enabled", enabled, false);
    // The serializer has no 32-bit overload, so the level passes through a wider local. It starts
    // from the field, which keeps the current level when the key is missing and gives a writer the
    // real value.
    int64_t level = logLevel;
    serializer.visit("logLevel", level, false);
    // A level beyond the 32-bit range means "nothing" or "everything" just as well at its nearest end.
    if (level > std::numeric_limits<int32_t>::max()) {
        level = std::numeric_limits<int32_t>::max();
    } else if (level < std::numeric_limits<int32_t>::min()) {
        level = std::numeric_limits<int32_t>::min();
    }
    // The cast comes after the clamp, so it cannot change the value: 5000000000 arrives here as
    // 2147483647.
    logLevel = static_cast<int32_t>(level);
}

// The member defaults are set before this body runs, so keys that are absent leave them standing.
// The virtual call inside a constructor reaches this class's own `serialize`, never an override in
// a derived class.
RunTimeSettings::RunTimeSettings(const OrvexMox::JSONObject& object) {
    JSONParser parser(object);
    serialize(parser);
}

void RunTimeSettings::serialize(ISerializer& serializer) {
    serializer.visit("lumoLibraryProcessSettings", lumoLibraryProcessSettings, false);
    serializer.visit("loggingSettings", loggingSettings, false);
}

bool loadRunTimeSettings(RunTimeSettings& target, const std::string& fileName) {
    try {
        using namespace OrvexMox;
        const std::string folder = FileSystemUtilities::temporaryDirectoryPath();
        // Without a temporary folder the bare name would be looked for in the current folder.
        if (folder.empty()) {
            return false;
        }
        const std::string path = PathUtilities::appendPathComponent(folder, fileName);
        std::shared_ptr<Error> error;
        const Optional<bool> exists = FileSystemUtilities::itemExistsAtPath(path, &error);
        // Validity is tested first, because a failed check holds no answer to read.
        if (!exists.isValid() || !exists.value()) {
            return false;
        }
        const auto data = readCappedFile(path);
        if (!data) {
            return false;
        }
        const auto root = parseJSONString(data->toString(), &error);
        if (!root || error) {
            return false;
        }
        const auto object = JSONValue::sharingNode(root).optionalJSONObjectValue();
        if (!object.isValid()) {
            return false;
        }
        // Reading into a separate object keeps a failure halfway from leaving a mix in `target`.
        // It also means that absent keys reset `target` to the defaults: a file holding `{}` turns
        // an earlier level of 1 into 4.
        const RunTimeSettings read(object.value());
        target.lumoLibraryProcessSettings = read.lumoLibraryProcessSettings;
        target.loggingSettings = read.loggingSettings;
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace _orvexLumoLib
