#pragma once

// The switches of the runtime-settings file, a small JSON file in the user's temporary folder for
// diagnosing the SDK on a user's machine:
//
//   {"lumoLibraryProcessSettings": {"logNotificationRequests": bool, "logURLAndToken": bool,
//                                   "enableCharlesProxy": bool},
//    "loggingSettings": {"enabled": bool, "logLevel": integer}}
//
// Every key is optional; a missing key or a value of another type keeps the default, unknown keys are
// ignored. Any process of the user can write that folder, so nothing here may weaken the SDK on its
// own: the debugging proxy needs the host's allowance as well (ConfigurationSettings), and no switch
// makes the service token appear in a log.

#include "settings/Serialization.h"

#include <OrvexMox/JSONValue.h>
#include <cstdint>
#include <string>

namespace _orvexLumoLib {

inline constexpr char kRunTimeSettingsFileName[] = "lumo-libraries-kx.json";

struct LumoLibraryProcessSettings : ISerializable {
    bool logNotificationRequests = false;
    // May have the service's address logged. The service token is never logged, whatever this says.
    bool logURLAndToken = false;
    // Routes the service session through a local debugging proxy, when the host allows it.
    bool enableCharlesProxy = false;

    void serialize(ISerializer& serializer) override;
};

struct InternalLoggingSettings : ISerializable {
    bool enabled = false;
    int32_t logLevel = 4;

    void serialize(ISerializer& serializer) override;
};

struct RunTimeSettings : ISerializable {
    RunTimeSettings() = default;
    // The defaults, then whatever the object holds.
    explicit RunTimeSettings(const OrvexMox::JSONObject& object);

    LumoLibraryProcessSettings lumoLibraryProcessSettings;
    InternalLoggingSettings loggingSettings;

    void serialize(ISerializer& serializer) override;
};

// Reads the file of that name in the temporary folder into `target`. True when it was read and
// applied; false, with `target` untouched, when there is no temporary folder, no such file, or the file
// is unreadable, not JSON or not an object. Never throws.
bool loadRunTimeSettings(RunTimeSettings& target, const std::string& fileName);

} // namespace _orvexLumoLib
