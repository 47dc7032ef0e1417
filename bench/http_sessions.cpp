// 2,000 GETs of a 1 KiB body on loopback through the platform session, one at a time and five at a
// time, each against a plain libcurl loop on the same server in the same run; and as many POSTs of a
// small body.

#include "../tests/support/LoopbackHTTPServer.h"
#include "OrvexMox/Error.h"
#include "OrvexMox/HTTPRequest.h"
#include "OrvexMox/HTTPResponse.h"
#include "OrvexMox/HTTPSessionCommons.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <curl/curl.h>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace {

constexpr int kRequests = 2000;
constexpr int kAtOnce = 5;
constexpr char kPath[] = "/bytes/1024";

OrvexMoxTest::LoopbackHTTPServer& server() {
    static OrvexMoxTest::LoopbackHTTPServer instance;
    return instance;
}

size_t keepBody(char* bytes, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(bytes, size * count);
    return size * count;
}

struct PlainTransfer {
    PlainTransfer()
        : easy(curl_easy_init()) {
        curl_easy_setopt(easy, CURLOPT_URL, server().url(kPath).c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &keepBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    }
    ~PlainTransfer() { curl_easy_cleanup(easy); }
    CURL* easy;
    std::string body;
};

void checkBody(const std::string& body) {
    if (body.size() != 1024) {
        throw std::runtime_error("unexpected body of " + std::to_string(body.size()) + " bytes");
    }
}

void PlainCurlSequential(benchmark::State& state) {
    PlainTransfer transfer;
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            transfer.body.clear();
            if (curl_easy_perform(transfer.easy) != CURLE_OK) {
                state.SkipWithError("transfer failed");
                return;
            }
            checkBody(transfer.body);
        }
    }
}

// kAtOnce transfers kept in flight on one multi handle, as a careful libcurl program drives them: each
// easy handle goes back in as soon as it is done, so that it keeps its connection; the loop sleeps only
// in curl_multi_poll, and only when no transfer can go on.
void PlainCurlFiveAtOnce(benchmark::State& state) {
    CURLM* multi = curl_multi_init();
    std::vector<PlainTransfer> transfers(kAtOnce);
    for (auto _ : state) {
        int started = 0;
        int finished = 0;
        bool failed = false;
        for (auto& transfer : transfers) {
            transfer.body.clear();
            curl_multi_add_handle(multi, transfer.easy);
            ++started;
        }
        while (finished < kRequests && !failed) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                failed = true;
                break;
            }
            bool restarted = false;
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                CURL* easy = message->easy_handle;
                failed = failed || message->data.result != CURLE_OK;
                curl_multi_remove_handle(multi, easy);
                ++finished;
                for (auto& transfer : transfers) {
                    if (transfer.easy == easy) {
                        checkBody(transfer.body);
                        transfer.body.clear();
                    }
                }
                if (started < kRequests) {
                    curl_multi_add_handle(multi, easy);
                    ++started;
                    restarted = true;
                }
            }
            // A transfer put back in starts at once; otherwise wait for a socket or libcurl's timer.
            if (!restarted && finished < kRequests) {
                curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
        }
        if (failed) {
            state.SkipWithError("transfer failed");
            break;
        }
    }
    curl_multi_cleanup(multi);
}

// Runs kRequests requests through the session with at most `atOnce` in flight, each started by a
// thread that waits for a free place.
void runFromWaitingThread(benchmark::State& state, int atOnce, const char* method = "GET") {
    auto session = OrvexMox::createHTTPSession(server().url(), "", "bench");
    if (!session) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable changed;
        int inFlight = 0;
        int failures = 0;
        for (int i = 0; i < kRequests; ++i) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return inFlight < atOnce; });
                ++inFlight;
            }
            auto request = session->createRequest(method, kPath);
            if (std::string_view(method) == "POST") {
                request->setData(std::string(R"({"name":"bench"})"), std::string("application/json"));
            }
            request->invoke(
                [&](const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                    const std::shared_ptr<OrvexMox::Error>&) {
                    const bool ok = response && response->getData().size() == 1024;
                    std::lock_guard lock(mutex);
                    failures += ok ? 0 : 1;
                    --inFlight;
                    changed.notify_all();
                },
                {});
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inFlight == 0; });
        if (failures != 0) {
            state.SkipWithError("transfers failed");
            return;
        }
    }
}

// The same with `atOnce` chains, each completion starting the chain's next request on the transfer
// thread, as an asynchronous caller does.
struct Chains {
    std::shared_ptr<OrvexMox::HTTPSession> session;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int finished = 0;
    int failures = 0;

    void startNext() {
        {
            std::lock_guard lock(mutex);
            if (started == kRequests) {
                return;
            }
            ++started;
        }
        session->createRequest("GET", kPath)
            ->invoke(
                [this](const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                       const std::shared_ptr<OrvexMox::Error>&) {
                    const bool ok = response && response->getData().size() == 1024;
                    // The next one first: once the last is counted, the waiting thread may end the run.
                    startNext();
                    std::lock_guard lock(mutex);
                    failures += ok ? 0 : 1;
                    if (++finished == kRequests) {
                        changed.notify_all();
                    }
                },
                {});
    }
};

void runChained(benchmark::State& state, int atOnce) {
    auto session = OrvexMox::createHTTPSession(server().url(), "", "bench");
    if (!session) {
        state.SkipWithError("no session");
        return;
    }
    for (auto _ : state) {
        Chains chains;
        chains.session = session;
        for (int i = 0; i < atOnce; ++i) {
            chains.startNext();
        }
        std::unique_lock lock(chains.mutex);
        chains.changed.wait(lock, [&] { return chains.finished == kRequests; });
        if (chains.failures != 0) {
            state.SkipWithError("transfers failed");
            return;
        }
    }
}

void SessionSequential(benchmark::State& state) {
    runFromWaitingThread(state, 1);
}

void SessionSequentialChained(benchmark::State& state) {
    runChained(state, 1);
}

void SessionFiveAtOnce(benchmark::State& state) {
    runFromWaitingThread(state, kAtOnce);
}

void SessionFiveAtOnceChained(benchmark::State& state) {
    runChained(state, kAtOnce);
}

void SessionSequentialPost(benchmark::State& state) {
    runFromWaitingThread(state, 1, "POST");
}

void SessionFiveAtOncePost(benchmark::State& state) {
    runFromWaitingThread(state, kAtOnce, "POST");
}

BENCHMARK(PlainCurlSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SessionSequential)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SessionSequentialChained)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PlainCurlFiveAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SessionFiveAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SessionFiveAtOnceChained)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SessionSequentialPost)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SessionFiveAtOncePost)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
