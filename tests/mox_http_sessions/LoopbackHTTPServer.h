#pragma once

// An HTTP/1.1 server on 127.0.0.1 with a port of its own, run by the test that owns it. It records
// every request and answers by the path:
//   /echo            200, the request body, "X-Method: <method>"
//   /bytes/<n>       200, n bytes of a fixed pattern
//   /status/<n>      status n, body "status <n>"
//   /duplicate-headers  "X-Dup: a" and "x-dup: b", "X-Empty:" and "X-Padded:   p  "
//   /gzip            kGzipText, gzip-encoded when the request accepts gzip
//   /redirect?status=<n>&to=<url>   status n (302 by default) to the URL
//   /drop            closes the connection without an answer
//   /stall           answers nothing; the connection closes when the server stops or at releaseStalled

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
// Asio, included after this header, leans on <utility> without including it.
#include <utility>
#include <vector>

namespace OrvexMoxTest {

struct RecordedRequest {
    std::string method;
    std::string target;
    // Lower-case names; repeated headers joined by ",".
    std::map<std::string, std::string> headers;
    std::string body;

    bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

class LoopbackHTTPServer {
public:
    static const std::string kGzipText;

    LoopbackHTTPServer();
    ~LoopbackHTTPServer();

    uint16_t port() const { return mPort; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "") const;

    std::vector<RecordedRequest> requests() const;
    // The last request whose target starts with `prefix`; empty when none.
    RecordedRequest lastRequest(const std::string& prefix) const;
    // Waits (at most `milliseconds`) until a request whose target starts with `prefix` has arrived.
    bool waitForRequest(const std::string& prefix, int milliseconds) const;
    void releaseStalled();

    static std::string patternBytes(std::size_t count);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
    uint16_t mPort = 0;
};

} // namespace OrvexMoxTest
