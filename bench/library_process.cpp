// Round trips to the stand-in library process on loopback: how much of a request's time is the
// service itself.
#include "LibraryProcessHarness.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace lumo::test;

TempFolder* gFolder = nullptr;
LibraryProcess* gProcess = nullptr;

std::string idOf(const std::string& body) {
    auto at = body.find("\"id\":\"");
    return at == std::string::npos ? "" : body.substr(at + 6, body.find('"', at + 6) - at - 6);
}

void LibraryList(benchmark::State& state) {
    HttpClient client = gProcess->client();
    for (auto _ : state) {
        HttpAnswer a = client.send("GET", "/libraries");
        if (a.status != 200)
            state.SkipWithError("the library list failed");
        benchmark::DoNotOptimize(a.body.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LibraryList)->Threads(1)->Threads(8)->UseRealTime();

// From sending a change to receiving the answer of a poll that another client holds.
void LongPollAnswer(benchmark::State& state) {
    HttpClient changer = gProcess->client();
    HttpClient poller = gProcess->client();
    std::string lib = idOf(changer.send("POST", "/libraries", R"({"name":"polled"})").body);
    for (auto _ : state) {
        std::string known = poller.send("POST", "/notifications/libraries", "{}").body;
        std::chrono::steady_clock::time_point changedAt;
        auto held = std::async(std::launch::async, [&] {
            HttpAnswer a = poller.send("POST", "/notifications/libraries", known, std::chrono::seconds(30));
            return std::make_pair(a, std::chrono::steady_clock::now());
        });
        // Let the poll reach the service and wait there.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        changedAt = std::chrono::steady_clock::now();
        changer.send("PUT", "/libraries/" + lib, R"({"name":"renamed"})");
        auto [answer, answeredAt] = held.get();
        if (answer.status != 200)
            state.SkipWithError("the poll failed");
        state.SetIterationTime(std::chrono::duration<double>(answeredAt - changedAt).count());
    }
}
BENCHMARK(LongPollAnswer)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void ElementCreation(benchmark::State& state) {
    // Each run fills a library of its own and removes it afterwards, so that every run starts from
    // a state of the same size.
    static std::string library;
    HttpClient client = gProcess->client();
    if (state.thread_index() == 0)
        library = idOf(client.send("POST", "/libraries", R"({"name":"created"})").body);
    const std::string body =
        R"({"name":"bench","type":"application/vnd.orvex.element.graphic+mox","force":false,"tags":[],)"
        R"("representations":[{"type":"image/png","custom_data":{},"source":{"url":"https://example.invalid/a.png"},)"
        R"("relationship":"primary"}],"custom_data":{}})";
    for (auto _ : state) {
        HttpAnswer a = client.send("POST", "/libraries/" + library + "/elements", body);
        if (a.status != 200)
            state.SkipWithError("element creation failed");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
        client.send("DELETE", "/libraries/" + library);
}
// Every creation rewrites the state file, whose size grows with the run: the same number of
// creations in each run keeps the figures comparable.
BENCHMARK(ElementCreation)->Threads(1)->Iterations(2000)->UseRealTime();
BENCHMARK(ElementCreation)->Threads(8)->Iterations(250)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TempFolder folder;
    LibraryProcess process(folder.path() / "data");
    process.waitUntilReady();
    gFolder = &folder;
    gProcess = &process;
    HttpClient client = process.client();
    for (int i = 0; i < 10; ++i)
        client.send("POST", "/libraries", R"({"name":"library )" + std::to_string(i) + R"("})");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
