// A library change that brings as many elements as the application watches references: the time the
// messaging thread holds the accessor's tables to take it.

#include "../tests/support/QuietIpcc.h"
#include "accessor/AccessorAPIImpl.h"
#include "ipc/LibraryProcessMessages.h"
#include "manager/SharedData.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <OrvexMox/TaskQueue.h>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace {

using namespace _orvexLumoLib;

constexpr char kGraphic[] = "application/vnd.orvex.element.graphic+mox";

// The change of library "lib-a" that brings elements n-0 .. n-<count - 1>, or takes them away.
std::string changeOfLibraryA(int count, bool arriving) {
    // For a count of 2 the arriving form is "n-0":{...},"n-1":{...} and the leaving form
    // "n-0":null,"n-1":null. A count of 0 leaves the elements object empty.
    std::string elements;
    for (int at = 0; at < count; ++at) {
        const std::string id = "n-" + std::to_string(at);
        elements +=
            (at == 0 ? "\"" : ",\"") + id + "\":" +
            (arriving ? R"({"type": 0, "reps": [{"path": "/c/)" + id + R"(.png"}], "mod": 1})" : "null");
    }
    return R"({"lib-a": {"name": "Alpha", "domain": "example.test", "path": "/libs", "elements": {)" +
           elements + "}}}";
}

// Sets up an accessor on a lookup file of its own, watches the references, then times only the
// message that brings their elements.
void WatchedElementsArrive(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::random_device random;
    // The random suffix keeps runs side by side, or the remains of an earlier one, out of each
    // other's folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("accessor-bench-" + std::to_string(random()));
    const auto lookupFile = folder / "Orvex" / "Lumosphere Libraries" / "LIBS" / "librarylookupfile";
    // An output stream creates the file but not its parent folders, so they have to exist first.
    std::filesystem::create_directories(lookupFile.parent_path());
    // The stream is a temporary: it is closed, and the text flushed, at the end of this statement,
    // before initialize gets the path. The library starts with no elements, so those of the first
    // message are new.
    std::ofstream(lookupFile, std::ios::binary | std::ios::trunc)
        << R"({"elementTypes": [")" << kGraphic
        << R"("], "libraries": {"lib-a": {"name": "Alpha", "domain": "example.test", "path": "/libs", "elements": {}}}})";
    auto sharedData = std::make_shared<SharedData>(
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
        OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
        OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal),
        SharedStorageConfigurationSettings::create("lumo-accessor-bench",
                                                   std::make_shared<testsupport::QuietIpcc>(), {}, true,
                                                   false, nullptr, 3, 0, 0));
    AccessorAPIImpl accessor{[] {}};
    // A true result is taken as failure here.
    if (accessor.initialize(
            lookupFile.string(), {{kGraphic, {"png"}}}, [](std::vector<std::string>, bool) {},
            [](orvexLumoLib::eElementAction, std::string) {}, sharedData)) {
        state.SkipWithError("the accessor did not start");
        return;
    }
    // Library, domain and node ids have to match those of changeOfLibraryA, where n-0 is also the
    // first element; otherwise the change would bring elements that nobody watches.
    for (int at = 0; at < count; ++at) {
        accessor.watchElement("cloud-asset://example.test/libs/lib-a;node=n-" + std::to_string(at));
    }
    // Both messages are built once, ahead of the loop, to keep string building out of the timing.
    const std::string arrive = changeOfLibraryA(count, true);
    const std::string leave = changeOfLibraryA(count, false);
    const orvexLumoLib::MessageSender sender(kLibraryProcessEndpoint);
    for (auto _ : state) {
        accessor.handleMessage(kLibraryChangedRemoteMessageType, arrive, sender);
        // Taking the elements away again is not timed. Without it, the second and later iterations
        // would bring elements that the library already has.
        state.PauseTiming();
        accessor.handleMessage(kLibraryChangedRemoteMessageType, leave, sender);
        state.ResumeTiming();
    }
    accessor.shutdown();
    // With an error code, a folder that cannot be removed does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace

BENCHMARK(WatchedElementsArrive)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
