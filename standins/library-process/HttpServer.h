#pragma once

#include "Exchange.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace lumo::libproc {

// HTTP/1.1 on 127.0.0.1 with keep-alive. Every socket is served by one I/O thread; each connection has a
// thread of its own for its handler, so that a held long poll never holds up another client. Connections
// are bounded: beyond the bound they wait in the system's queue until one ends. A connection whose next
// request has not come whole within its wait is closed, so that idle or trickling clients cannot keep
// the others out for good.
class HttpServer {
public:
    using Handler = std::function<Response(const Request&)>;

    // `clientGone` runs when the client of a request whose handler still runs goes away (the request's
    // `clientGone` flag is set by then), so that a handler that waits can be woken. `requestWait`: how
    // long a connection waits for its next request to come whole (0: for ever).
    HttpServer(Handler handler, size_t maxConnections, std::chrono::milliseconds requestWait,
               std::function<void()> clientGone = {});
    ~HttpServer();

    // Binds the loopback address (0: any free port) and starts accepting; returns the port.
    // Throws std::runtime_error when the port cannot be bound.
    uint16_t start(uint16_t port);
    // Stops accepting, ends every connection (withheld answers included) and waits for their threads.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumo::libproc
