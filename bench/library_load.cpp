// Loading a library of 10,000 elements (three representations and custom data each) from the
// service's answer into the tree: the text read into a record and the record applied to a new library
// object, against RapidJSON's DOM parse of the same text in the same run. Goal: under three times the
// parse.
//
// The first iterations over a fresh heap pay for its pages (about 1.4 times the later ones for the
// load, 1.9 times for the parse), so every timed case warms up first; bench/compare.py runs the pairs
// interleaved and compares medians.
//
// The memory of the tree is measured in a process of its own: the peak resident size it reaches while
// loading, less the peak it had before, per element. Goal: under 2 KiB.

#include "GeneratedLibrary.h"
#include "ResidentMemory.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "records/BackEndJsonCodec.h"
#include "records/BackEndLibraryInfo.h"
#include "records/SaxLibraryReader.h"

#include <OrvexMox/TaskQueue.h>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <rapidjson/document.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kElementCount = 10000;

const std::string& libraryText() {
    static const std::string text = benchdata::makeLibraryText(kElementCount);
    return text;
}

std::shared_ptr<_orvexLumoLib::SharedData> makeSharedData() {
    auto serial = [] { return OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal); };
    return std::make_shared<_orvexLumoLib::SharedData>(serial(), serial(), serial(), nullptr);
}

std::shared_ptr<_orvexLumoLib::LibraryInternal>
loadTree(const std::shared_ptr<_orvexLumoLib::SharedData>& sharedData, const std::string& text) {
    auto info = _orvexLumoLib::libraryInfoFromJsonText(text, false);
    return _orvexLumoLib::LibraryInternal::createFromBackEndInfo(sharedData, std::move(info), true);
}

void checkLoaded(benchmark::State& state, const std::shared_ptr<_orvexLumoLib::LibraryInternal>& library) {
    if (!library || library->children.size() != kElementCount) {
        state.SkipWithError("the library did not load every element");
    }
}

// The answer read in one pass into a record, then applied.
void BM_LoadIntoTree(benchmark::State& state) {
    const std::string& text = libraryText();
    auto sharedData = makeSharedData();
    for (auto _ : state) {
        auto library = loadTree(sharedData, text);
        state.PauseTiming();
        checkLoaded(state, library);
        library.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The way the request queue hands an answer over: parsed into a document first, read from it, then
// applied.
void BM_LoadIntoTreeThroughDocument(benchmark::State& state) {
    const std::string& text = libraryText();
    auto sharedData = makeSharedData();
    for (auto _ : state) {
        auto document = _orvexLumoLib::parseJsonDocument(text);
        auto info = _orvexLumoLib::BackEndLibraryInfo::createFromJson(*document);
        auto library = _orvexLumoLib::LibraryInternal::createFromBackEndInfo(sharedData, info.value(), true);
        state.PauseTiming();
        checkLoaded(state, library);
        library.reset();
        document.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_RapidJsonDom(benchmark::State& state) {
    const std::string& text = libraryText();
    for (auto _ : state) {
        auto document = std::make_unique<rapidjson::Document>();
        document->Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
        benchmark::DoNotOptimize(document);
        state.PauseTiming();
        document.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Only the record applied: the record is read before, and freed after, the timed part.
void BM_ApplyRecordToNewLibrary(benchmark::State& state) {
    const std::string& text = libraryText();
    auto sharedData = makeSharedData();
    for (auto _ : state) {
        state.PauseTiming();
        auto info = _orvexLumoLib::libraryInfoFromJsonText(text, false);
        state.ResumeTiming();
        auto library = _orvexLumoLib::LibraryInternal::createFromBackEndInfo(sharedData, info, true);
        state.PauseTiming();
        checkLoaded(state, library);
        library.reset();
        info = {};
        state.ResumeTiming();
    }
}

constexpr char kMeasureMemory[] = "--measure-tree-memory";

// Run in a process of its own: prints the growth of the peak resident size per element while the tree
// is loaded, and the heap the tree keeps per element once the record read on the way is freed.
int measureTreeMemory() {
    const std::string& text = libraryText();
    auto sharedData = makeSharedData();
    // Making the text took more than it keeps; the peak starts again from what is resident now.
    const benchdata::PeakGrowth growth;
    const size_t heapBefore = mallinfo2().uordblks;
    auto library = loadTree(sharedData, text);
    const long peakGrowth = growth.kib();
    const size_t heapAfter = mallinfo2().uordblks;
    if (!library || library->children.size() != kElementCount) {
        return 1;
    }
    std::printf("%f %f\n", static_cast<double>(peakGrowth) * 1024.0 / kElementCount,
                static_cast<double>(heapAfter - heapBefore) / kElementCount);
    return 0;
}

void BM_MemoryPerElement(benchmark::State& state) {
    for (auto _ : state) {
        int channel[2];
        if (pipe(channel) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            dup2(channel[1], STDOUT_FILENO);
            close(channel[0]);
            close(channel[1]);
            execl("/proc/self/exe", "library_load", kMeasureMemory, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(channel[1]);
        char answer[64] = {};
        const auto length = ::read(channel[0], answer, sizeof answer - 1);
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (length <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the measuring process did not load the library");
            return;
        }
        double peak = 0;
        double kept = 0;
        std::sscanf(answer, "%lf %lf", &peak, &kept);
        state.counters["peak_bytes_per_element"] = peak;
        state.counters["heap_kept_bytes_per_element"] = kept;
    }
}

} // namespace

constexpr double kWarmUpSeconds = 0.3;

BENCHMARK(BM_RapidJsonDom)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_LoadIntoTree)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_LoadIntoTreeThroughDocument)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_ApplyRecordToNewLibrary)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUpSeconds);
BENCHMARK(BM_MemoryPerElement)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == kMeasureMemory) {
        return measureTreeMemory();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
