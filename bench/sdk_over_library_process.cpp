// The SDK over the stand-in library process holding 1,000 libraries and 100,000 elements, each figure
// side by side with its reference in the same run:
// - element creation through the SDK against the same request sent by a plain HTTP client straight to
//   the service (goal: the SDK adds under 1.5x);
// - the library list and the load of a 10,000-element library through the SDK against the service's
//   answer to the same request;
// - the service's element creation in a library of 100 and of 100,000 elements (goal: within 1.5x).
// The store is seeded through the library process's data folder; the SDK finds the running process
// through the messaging, as a host's SDK does.

#include "LibraryProcessHarness.h"
#include "SeededStore.h"
#include "TestSupport.h"
#include "element/ElementImpl.h"
#include "library/LibraryImpl.h"
#include "manager/ManagerImpl.h"
#include "manager/SharedData.h"
#include "queues/MainQueueExecution.h"
#include "representation/RepresentationImpl.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <OrvexMox/TaskQueue.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <corvid/CorvidMessage.h>
#include <cstdio>
#include <ctime>
#include <future>
#include <memory>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>
#include <string>
#include <thread>

namespace {

using namespace _orvexLumoLib;
using lumo::test::HttpAnswer;
using lumo::test::HttpClient;
using lumo::test::LibraryProcess;
using lumo::test::TempFolder;

constexpr size_t kLibraries = 1000;
constexpr size_t kElements = 100000;
constexpr size_t kLarge = 10000;
constexpr const char* kType = lumo::test::kSeededElementType;

struct Setup {
    LibraryProcess* process = nullptr;
    std::shared_ptr<ManagerInternal> manager;
    std::string largeLibrary;
    std::string sdkTarget;  // where the SDK creates elements
    std::string httpTarget; // where the plain client creates the same ones
    std::string creationBody;
    size_t libraryCount = 0;
};
Setup gSetup;

std::string idOf(const std::string& body) {
    auto at = body.find("\"id\":\"");
    return at == std::string::npos ? "" : body.substr(at + 6, body.find('"', at + 6) - at - 6);
}

ManagerImpl& backEnd() {
    return *static_cast<ManagerImpl*>(gSetup.manager->omtq(0));
}

std::shared_ptr<orvexLumoLib::Library> sdkLibrary(const std::string& id) {
    auto found = gSetup.manager->library(id.c_str(), {}).get();
    return found.isValid() ? found.value() : nullptr;
}

std::shared_ptr<orvexLumoLib::Representation> urlRepresentation() {
    return RepresentationImpl::createFromUrl("image/png", "https://example.invalid/bench.png", true, 0, 0,
                                             nullptr);
}

// Waits until this process has run idle for a while (the SDK reads every library after its first list).
void settle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (int quiet = 0; quiet < 3 && std::chrono::steady_clock::now() < deadline;) {
        const std::clock_t before = std::clock();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        quiet = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC < 0.02 ? quiet + 1 : 0;
    }
}

// ---- Element creation ---------------------------------------------------------------------------------

void ElementCreation_Sdk(benchmark::State& state) {
    auto library = sdkLibrary(gSetup.sdkTarget);
    if (!library) {
        state.SkipWithError("the SDK does not know the target library");
        return;
    }
    for (auto _ : state) {
        auto made = library->addElement("bench", kType, urlRepresentation(), {}, {}).get();
        if (!made.isValid()) {
            state.SkipWithError("the SDK's element creation failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void ElementCreation_HttpReference(benchmark::State& state) {
    HttpClient client = gSetup.process->client();
    const std::string target = "/libraries/" + gSetup.httpTarget + "/elements";
    for (auto _ : state) {
        if (client.send("POST", target, gSetup.creationBody).status != 200) {
            state.SkipWithError("element creation failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- Library list ----------------------------------------------------------------------------------------

void LibraryList_Sdk(benchmark::State& state) {
    for (auto _ : state) {
        std::promise<bool> done;
        executeTask(gSetup.manager->currentSharedData()->mainQueue, [&] {
            backEnd().fetchLibrariesFromBackEnd([&](const auto& result) {
                done.set_value(result.isValid() && result.value()->size() == gSetup.libraryCount);
            });
        });
        if (!done.get_future().get()) {
            state.SkipWithError("the SDK's library list failed");
            break;
        }
    }
}

// What the SDK holds: the list as a host asks for it.
void LibraryList_SdkHeld(benchmark::State& state) {
    for (auto _ : state) {
        auto listed = gSetup.manager->libraries({}, {}).get();
        if (!listed.isValid() || listed.value().size() != gSetup.libraryCount) {
            state.SkipWithError("the SDK's library list failed");
            break;
        }
    }
}

void LibraryList_HttpReference(benchmark::State& state) {
    HttpClient client = gSetup.process->client();
    for (auto _ : state) {
        HttpAnswer a = client.send("GET", "/libraries");
        if (a.status != 200) {
            state.SkipWithError("the library list failed");
            break;
        }
        benchmark::DoNotOptimize(a.body.data());
    }
}

// ---- A 10,000-element library -------------------------------------------------------------------------

// The SDK's load of a library's elements: the request, the answer read into records and the element
// objects made from them (what the first element lookup of a library waits for).
void LibraryLoad10000_Sdk(benchmark::State& state) {
    auto library = std::dynamic_pointer_cast<LibraryImpl>(sdkLibrary(gSetup.largeLibrary));
    if (!library) {
        state.SkipWithError("the SDK does not know the large library");
        return;
    }
    for (auto _ : state) {
        std::promise<size_t> done;
        executeTask(gSetup.manager->currentSharedData()->mainQueue, [&] {
            library->fetchChildrenFromBackEnd(
                [&](const auto& result) { done.set_value(result.isValid() ? result.value().size() : 0); });
        });
        if (done.get_future().get() != kLarge) {
            state.SkipWithError("the SDK's load failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kLarge);
}

void LibraryLoad10000_HttpReference(benchmark::State& state) {
    HttpClient client = gSetup.process->client();
    const std::string target = "/libraries/" + gSetup.largeLibrary + "/elements";
    for (auto _ : state) {
        HttpAnswer a = client.send("GET", target, {}, std::chrono::seconds(30));
        if (a.status != 200) {
            state.SkipWithError("the element list failed");
            break;
        }
        benchmark::DoNotOptimize(a.body.data());
    }
    state.SetItemsProcessed(state.iterations() * kLarge);
}

// ---- The service's creation rate as its store grows ---------------------------------------------------

// A library process of its own, whose one library holds `elements` elements.
void ServiceElementCreation(benchmark::State& state) {
    const auto elements = static_cast<size_t>(state.range(0));
    TempFolder folder;
    const auto seeded = lumo::test::seedDataFolder(folder.path() / "data", {1, elements, {elements}, 0});
    LibraryProcess process(folder.path() / "data");
    process.waitUntilReady();
    HttpClient client = process.client();
    const std::string target = "/libraries/" + seeded.libraryIds[0] + "/elements";
    for (auto _ : state) {
        if (client.send("POST", target, gSetup.creationBody).status != 200) {
            state.SkipWithError("element creation failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The same number of creations in each run, so that the figures compare.
BENCHMARK(ElementCreation_Sdk)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(ElementCreation_HttpReference)->Iterations(500)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryList_Sdk)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryList_SdkHeld)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryList_HttpReference)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryLoad10000_Sdk)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryLoad10000_HttpReference)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ServiceElementCreation)
    ->Arg(100)
    ->Arg(100000)
    ->Iterations(1000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    standins_test::ScopedMessagingHome home;
    TempFolder folder;
    const auto data = folder.path() / "data";
    const auto seeded = lumo::test::seedDataFolder(data, {kLibraries, kElements, {kLarge}, 20});
    gSetup.largeLibrary = seeded.libraryIds[0];

    // Running before the SDK asks: the SDK finds it through the messaging, as it finds a running one.
    LibraryProcess process(data, {}, true);
    process.waitUntilReady();
    gSetup.process = &process;
    HttpClient http = process.client();
    gSetup.sdkTarget = idOf(http.send("POST", "/libraries", R"({"name":"SDK creations"})").body);
    gSetup.httpTarget = idOf(http.send("POST", "/libraries", R"({"name":"HTTP creations"})").body);
    home.writeRegistry(
        "{\"LIBS\": {\"program\": " +
        standins_test::jsonString(standins_test::helperProgram("LumoLibraryProcess").string()) +
        ", \"arguments\": [\"--data\", " + standins_test::jsonString(data.string()) + "]}}");

    auto settings = SharedStorageConfigurationSettings::create(
        "lumo-bench", orvexLumoLib::createInterProcessCommunicationAndControl(), {}, true, false, nullptr, 3,
        8000, 2000);
    auto serial = [] { return OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal); };
    gSetup.manager = ManagerInternal::create();
    auto initialized =
        gSetup.manager
            ->initialize("Lumo Bench", "1.0", settings, serial(),
                         OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal),
                         serial(), false, {})
            .get();
    auto listed = gSetup.manager->libraries({}, {}).get();
    if (!initialized.isValid() || !listed.isValid() || listed.value().size() != kLibraries + 2) {
        std::fprintf(stderr, "the SDK did not come up over the library process\n");
        return 1;
    }
    gSetup.libraryCount = listed.value().size();
    settle();

    // The body the SDK sends for its creations, made by the SDK's own writer, for the plain client.
    auto element = ElementImpl::collectRepresentations(gSetup.manager->currentSharedData(), "bench", kType,
                                                       urlRepresentation(), {}, {});
    if (!element.isValid()) {
        std::fprintf(stderr, "no element body\n");
        return 1;
    }
    gSetup.creationBody = element.value()->toJson();
    std::fprintf(stderr, "creation body: %s\n", gSetup.creationBody.c_str());

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gSetup.manager->shutdown();
    gSetup.manager.reset();
    return 0;
}
