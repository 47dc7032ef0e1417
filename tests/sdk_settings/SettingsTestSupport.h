#pragma once

// Small helpers of the settings tests: a temporary folder that the data library reports as the
// user's temporary folder, and settings for the shared data.

#include "../support/ManualQueue.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <OrvexMox/PlatformFunctions.h>
#include <OrvexMox/TaskQueue.h>
#include <OrvexMox/UUID.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace orvexLumoLib {
class InterProcessCommunicationAndControl;
}

namespace settingstest {

// Makes a fresh folder and installs it as the platform's temporary folder for the object's life.
class TemporaryFolderScope {
public:
    explicit TemporaryFolderScope(bool withTrailingSeparator = true)
        : folder(std::filesystem::temp_directory_path() /
                 ("orvex-sdk-settings-" + OrvexMox::generateUUID())) {
        std::filesystem::create_directories(folder);
        reported() = folder.generic_string() + (withTrailingSeparator ? "/" : "");
        OrvexMox::PlatformFunctions::setTemporaryDirectoryPathProvider(&provide);
    }
    ~TemporaryFolderScope() {
        OrvexMox::PlatformFunctions::setTemporaryDirectoryPathProvider(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TemporaryFolderScope(const TemporaryFolderScope&) = delete;
    TemporaryFolderScope& operator=(const TemporaryFolderScope&) = delete;

    void write(const std::string& name, const std::string& content) const {
        std::ofstream(folder / name, std::ios::binary) << content;
    }

    // What the provider answers from now on (an empty text: no temporary folder).
    static std::string& reported() {
        static std::string path;
        return path;
    }

    const std::filesystem::path folder;

private:
    static std::string provide() { return reported(); }
};

// A non-empty inter-process object for the factories, which only check that one is given. The SDK's
// settings never call it, so it points at a placeholder rather than a real implementation.
inline std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> placeholderIpcc() {
    static const auto holder = std::make_shared<int>(0);
    return std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl>(
        holder, reinterpret_cast<orvexLumoLib::InterProcessCommunicationAndControl*>(holder.get()));
}

inline std::shared_ptr<orvexLumoLib::ConfigurationSettings>
hostSettings(std::shared_ptr<orvexLumoLib::Logger> logger = {}, bool allowsDebuggingProxy = false) {
    return _orvexLumoLib::SharedStorageConfigurationSettings::create(
        "app", placeholderIpcc(), {"graphic"}, true, false, std::move(logger), 3, 0, 0, allowsDebuggingProxy);
}

} // namespace settingstest
