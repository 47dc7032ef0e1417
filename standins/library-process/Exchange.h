#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace lumo::libproc {

// One HTTP request as the service sees it.
struct Request {
    std::string method;
    std::string target; // path and query
    std::string token;
    bool hasToken = false;
    std::string clientVersion; // the "x-client-version" header
    bool hasClientVersion = false;
    std::string body;
    bool fromLoopback = false;
    // Set once the client has stopped sending while its request is handled: it has gone, or closed only
    // its sending side and still reads. Null where nobody watches.
    const std::atomic<bool>* clientGone = nullptr;

    bool abandoned() const { return clientGone && *clientGone; }
};

// What the server does with a request: answer it, close the connection without an answer, or hold
// the answer back (until `holdMs` passed or the server stops) and then close the connection.
struct Response {
    enum class Disposition { Answer, Drop, Withhold };
    int status = 200;
    std::string body = "{}";
    Disposition disposition = Disposition::Answer;
    int64_t delayMs = 0; // before answering
    int64_t holdMs = -1; // Withhold: -1 until the server stops

    static Response json(int status, std::string body) {
        Response r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
};

} // namespace lumo::libproc
