// What the enhanced session adds to each request: the same requests through it and straight to an
// inner session that answers at once, inside invoke.

#include "OrvexMox/EnhancedHTTPSession.h"
#include "OrvexMox/HTTPSession.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>

namespace {

// Holds no state, so one instance can answer all requests of a session. The content length of 2 is
// the size of the body "{}".
class ImmediateResponse : public OrvexMox::HTTPResponse {
public:
    // An empty optional: whatever name is asked for, the header is absent.
    OrvexMox::Optional<std::string> getHeader(const std::string&) const override { return {}; }
    int32_t statusCode() const override { return 200; }
    uint64_t contentLength() const override { return 2; }
    std::string getData() const override { return "{}"; }
};

// By the time a caller receives this, its completion has already run, so there is nothing left to
// cancel or to report progress on.
class ImmediateTransfer : public OrvexMox::HTTPTransferContext {
public:
    void cancel() override {}
    void setProgressHandler(const OrvexMox::HTTPProgressHandler&) override {}
};

// Keeps the headers and body it is given, so the cost of storing them is in the direct and the
// enhanced measurements alike; the other setters drop their arguments.
class ImmediateRequest : public OrvexMox::HTTPRequest {
public:
    explicit ImmediateRequest(std::shared_ptr<OrvexMox::HTTPResponse> answer)
        : response(std::move(answer)) {}
    void setHeader(const std::string& name, const std::string& value) override { headers[name] = value; }
    void setData(const std::string& body, const OrvexMox::Optional<std::string>&) override { data = body; }
    void setDataFile(const std::string&, const OrvexMox::Optional<std::string>&) override {}
    void setDataHandler(const OrvexMox::HTTPDataHandler&) override {}
    void setResultFile(const std::string&) override {}
    std::shared_ptr<OrvexMox::HTTPTransferContext> invoke(const OrvexMox::HTTPCompletionHandler& completion,
                                                          const OrvexMox::HTTPProgressHandler&) override {
        // The completion runs on the caller's thread, before the transfer is returned, with a null
        // error. A completion therefore cannot rely on having the transfer in hand, and the
        // progress handler is not called.
        auto transfer = std::make_shared<ImmediateTransfer>();
        completion(response, nullptr);
        return transfer;
    }

private:
    std::shared_ptr<OrvexMox::HTTPResponse> response;
    OrvexMox::HTTPHeaders headers;
    std::string data;
};

// Answers every request with one shared 200 before invoke returns.
class ImmediateSession : public OrvexMox::HTTPSession {
public:
    // Method and path are ignored; each call costs one request allocation and a shared reference
    // to the answer.
    std::shared_ptr<OrvexMox::HTTPRequest> createRequest(const std::string&, const std::string&) override {
        return std::make_shared<ImmediateRequest>(response);
    }
    void setDefaultHeader(const std::string&, const std::string&) override {}
    void setAuthToken(const std::string&) override {}
    void setAuthTokenRefreshHandler(OrvexMox::HTTPAuthTokenRefreshHandler) override {}

private:
    // Made once with the session, so that building the response is not measured per request.
    std::shared_ptr<OrvexMox::HTTPResponse> response = std::make_shared<ImmediateResponse>();
};

// Sends one GET with one header and adds 1 to the count if the status is 200, otherwise 0. The
// count is captured by reference, so the completion has to run while the caller's variable still
// exists; the inner session meets this by answering inside invoke.
void sendOne(OrvexMox::HTTPSession& session, int64_t& completed) {
    auto request = session.createRequest("GET", "/libraries/L1/elements?x=1");
    request->setHeader("Accept", "application/json");
    auto transfer = request->invoke(
        [&completed](const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                     const std::shared_ptr<OrvexMox::Error>&) { completed += response->statusCode() == 200; },
        nullptr);
    // Keeps the compiler from treating the returned transfer as unused.
    benchmark::DoNotOptimize(transfer);
}

// The baseline: its time per request, subtracted from that of the two benchmarks below, gives what
// the enhanced session costs.
void BM_InnerSessionDirectly(benchmark::State& state) {
    ImmediateSession session;
    int64_t completed = 0;
    for (auto _ : state) {
        sendOne(session, completed);
    }
    // Equals the number of iterations when each request was answered with 200; a lower figure
    // means that the time covers requests that did not complete that way.
    state.counters["completed"] = static_cast<double>(completed);
}
BENCHMARK(BM_InnerSessionDirectly);

// The library's own options, with logging off as it is below the default threshold.
void BM_EnhancedSessionOverIt(benchmark::State& state) {
    auto options = OrvexMox::EnhancedHTTPSessionOptions::defaults();
    options.logDomain.reset();
    // Nothing has to listen at this base address, because the inner session answers without
    // opening a connection.
    auto session = OrvexMox::makeEnhancedHTTPSession(std::make_shared<ImmediateSession>(),
                                                     "http://127.0.0.1:4711/api", options);
    int64_t completed = 0;
    for (auto _ : state) {
        sendOne(*session, completed);
    }
    state.counters["completed"] = static_cast<double>(completed);
}
BENCHMARK(BM_EnhancedSessionOverIt);

// With the log domain set, as the system makes its sessions; the default logger keeps no INFO lines.
void BM_EnhancedSessionWithLogDomain(benchmark::State& state) {
    // The options stay at their defaults, so the log domain is the one difference from the
    // benchmark above.
    auto session =
        OrvexMox::makeEnhancedHTTPSession(std::make_shared<ImmediateSession>(), "http://127.0.0.1:4711/api",
                                          OrvexMox::EnhancedHTTPSessionOptions::defaults());
    int64_t completed = 0;
    for (auto _ : state) {
        sendOne(*session, completed);
    }
    state.counters["completed"] = static_cast<double>(completed);
}
BENCHMARK(BM_EnhancedSessionWithLogDomain);

} // namespace

BENCHMARK_MAIN();
