/*
 * Builds a ready accessor on top of a real lookup file, so that a fuzz target can go straight to
 * sending messages or rewriting the file. The constructor writes the file, initialises the
 * accessor with its path and then watches two elements. Targets keep one rig in a static, so
 * accessor state carries over from one input to the next.
 */
#pragma once

// An initialised accessor for the accessor's fuzz targets: its own shared data, settings whose
// messaging accepts everything it is given, and a lookup file in a temporary folder, which declares the
// types that the targets' inputs name.

#include "../tests/support/QuietIpcc.h"
#include "accessor/AccessorAPIImpl.h"
#include "manager/SharedData.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <OrvexMox/TaskQueue.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace accessor_fuzz {

inline constexpr char kAppId[] = "lumo-accessor-fuzz";

inline constexpr char kLookupFile[] = R"({"elementTypes": ["g", "i"], "libraries": {
  "lib-a": {"name": "A", "domain": "d.test", "path": "/p", "elements": {
    "e-1": {"type": 0, "reps": [{"path": "/c/one.png"}], "mod": 1}}}}})";

class AccessorFuzzRig {
public:
    AccessorFuzzRig() {
        std::filesystem::create_directories(lookupFile.parent_path());
        writeLookupFile(kLookupFile);
        accessor.initialize(
            lookupFile.string(), {{"g", {"png"}}, {"i", {"jpg", ""}}, {"", {"png"}}},
            [](std::vector<std::string>, bool) {}, [](orvexLumoLib::eElementAction, std::string) {},
            sharedData);
        accessor.watchElement("cloud-asset://d.test/p/lib-a;node=e-1");
        // The starting lookup file has no e-2, so a watch on an absent element is exercised too.
        accessor.watchElement("cloud-asset://d.test/p/lib-a;node=e-2");
    }
    ~AccessorFuzzRig() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Truncation leaves no tail of a longer earlier input, and the stream is closed on return, so
    // a reload called next sees the whole text.
    void writeLookupFile(const std::string& text) const {
        std::ofstream(lookupFile, std::ios::binary | std::ios::trunc) << text;
    }

    // Members are initialised in this order: lookupFile is built from folder, and both must
    // precede the constructor body. The process id keeps fuzzers running in parallel out of each
    // other's files.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("accessor-fuzz-" + std::to_string(getpid()));
    const std::filesystem::path lookupFile = folder / "librarylookupfile";
    const std::shared_ptr<_orvexLumoLib::SharedData> sharedData = std::make_shared<_orvexLumoLib::SharedData>(
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
        OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
        _orvexLumoLib::SharedStorageConfigurationSettings::create(
            kAppId, std::make_shared<testsupport::QuietIpcc>(), {}, true, false, nullptr, 3, 0, 0));
    // Declared last, so it is destroyed before the shared data it was initialised with.
    _orvexLumoLib::AccessorAPIImpl accessor{[] {}};
};

} // namespace accessor_fuzz
