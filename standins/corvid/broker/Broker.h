#pragma once

// The relay between the dispatchers of one user: every message that a dispatcher sends goes to every
// other connected dispatcher. Runs on one thread; a peer that stops reading is dropped rather than let
// it hold the others back. An end point that the registry names is a program of its own, such as the
// library process: while a live connection holds its name, another under that name is refused, so
// that nobody else's messages are stamped with it.

#include "Wire.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>

namespace orvex::corvid::detail {

class Broker {
public:
    // `idle`: how long the broker lives on without any connection. Before its first connection it waits
    // at least `firstClientWait`: the dispatcher that started it finds it by polling for its address.
    // `singleInstance` tells whether an end point name takes only one connection at a time.
    using SingleInstance = std::function<bool(const std::string& name)>;

    Broker(boost::asio::io_context& io, std::string secret, std::chrono::milliseconds idle,
           std::chrono::milliseconds firstClientWait, std::chrono::milliseconds handshakeTimeout,
           SingleInstance singleInstance = {});
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Listens on the loopback interface only, on a port of the system's choice; returns the port.
    uint16_t listen();
    // Starts accepting; the io context's run returns once the broker has been idle for `idle`.
    void start();

private:
    struct Connection;
    using ConnectionPtr = std::shared_ptr<Connection>;

    boost::asio::awaitable<void> acceptLoop();
    boost::asio::awaitable<void> serve(ConnectionPtr connection);
    boost::asio::awaitable<void> writeLoop(ConnectionPtr connection);
    void handle(const ConnectionPtr& connection, const Frame& frame);
    void relay(const Connection& from, WireMessage message);
    void enqueue(Connection& connection, std::shared_ptr<const std::string> frame);
    bool isRunning(const std::string& name) const;
    // Why a dispatcher that introduces itself so may not join; empty when it may.
    std::string refusal(const Hello& hello) const;
    void watchIdle();

    boost::asio::io_context& io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer idleTimer_;
    std::string secret_;
    std::chrono::milliseconds idle_;
    std::chrono::milliseconds firstClientWait_;
    bool everConnected_ = false;
    std::chrono::milliseconds handshakeTimeout_;
    SingleInstance singleInstance_;
    std::set<ConnectionPtr> connections_;
};

} // namespace orvex::corvid::detail
