#pragma once

#include "Exchange.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace lumo::libproc {

// HTTP/1.1 on 127.0.0.1 with keep-alive. Every socket is served by one I/O thread; each connection has a
// thread of its own for its handler, so that a held long poll never holds up another client. Connections
// are bounded: beyond the bound they wait in the system's queue until one ends.
class HttpServer {
public:
    using Handler = std::function<Response(const Request&)>;

    // `clientGone` runs when the client of a request whose handler still runs goes away (the request's
    // `clientGone` flag is set by then), so that a handler that waits can be woken.
    HttpServer(Handler handler, size_t maxConnections, std::function<void()> clientGone = {});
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
