#pragma once

#include "Exchange.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace lumo::libproc {

// HTTP/1.1 on 127.0.0.1 with keep-alive, one thread per connection so that a held long poll never
// holds up another client. The handler runs on the connection's thread.
class HttpServer {
public:
    using Handler = std::function<Response(const Request&)>;

    explicit HttpServer(Handler handler);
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
