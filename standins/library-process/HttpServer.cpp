// The one unit that includes Boost.Beast.
#include "HttpServer.h"

#include "Json.h"

// clang-format off
// Boost 1.74's coroutine header uses std::exchange without including <utility>.
#include <utility>
// clang-format on

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace lumo::libproc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {
constexpr std::uint64_t kBodyLimit = 64u << 20;
// How long and how much a refused body is read away before its connection closes.
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr std::uint64_t kDrainLimit = 1u << 20;
} // namespace

struct HttpServer::Impl {
    Handler handler;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread acceptThread;

    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    // Each connection runs its reads and writes on an io_context of its own, so that stop() can
    // end a read that waits for the next request by posting a close to it: closing a socket from
    // another thread does not end a blocked read on every platform.
    struct Connection {
        asio::io_context io;
        tcp::socket socket{io};
    };
    std::set<Connection*> connections;
    size_t active = 0; // connection threads still running

    void accept() {
        auto connection = std::make_shared<Connection>();
        acceptor.async_accept(connection->socket, [this, connection](beast::error_code ec) {
            if (ec)
                return;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                connections.insert(connection.get());
                ++active;
            }
            std::thread([this, connection]() mutable {
                serve(*connection);
                {
                    std::lock_guard lock(mutex);
                    connections.erase(connection.get());
                }
                // The connection goes before stop() may return; after the notification nothing here
                // touches the server.
                connection.reset();
                std::lock_guard lock(mutex);
                --active;
                changed.notify_all();
            }).detach();
            accept();
        });
    }

    // Waits up to `ms` (-1: until stop); true when the server is stopping.
    bool pause(int64_t ms) {
        std::unique_lock lock(mutex);
        if (ms < 0)
            changed.wait(lock, [&] { return stopping; });
        else
            changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
        return stopping;
    }

    // Runs one asynchronous operation on the connection's own io_context to its end.
    template <class Start>
    static beast::error_code run(Connection& c, Start&& start) {
        beast::error_code result = asio::error::operation_aborted;
        start([&](beast::error_code ec, std::size_t) { result = ec; });
        c.io.restart();
        c.io.run();
        return result;
    }

    // A body beyond the limit gets its answer before the connection closes. What the client still
    // sends is read away for a moment, so that closing does not reset the connection under the answer.
    static void refuseTooLarge(Connection& c, unsigned version) {
        http::response<http::string_body> res;
        res.version(version);
        res.result(http::status::payload_too_large);
        res.set(http::field::content_type, "application/json");
        res.keep_alive(false);
        res.body() = json::errorBody("the body is larger than " + std::to_string(kBodyLimit) + " bytes");
        res.prepare_payload();
        if (run(c, [&](auto done) { http::async_write(c.socket, res, done); }))
            return;
        beast::error_code ec;
        c.socket.shutdown(tcp::socket::shutdown_send, ec);
        asio::steady_timer timer(c.io, kDrainTime);
        timer.async_wait([&](beast::error_code waited) {
            if (!waited)
                c.socket.cancel(ec);
        });
        std::array<char, 16384> scratch;
        std::uint64_t drained = 0;
        std::function<void()> readMore = [&] {
            c.socket.async_read_some(asio::buffer(scratch), [&](beast::error_code failed, std::size_t n) {
                drained += n;
                if (failed || drained > kDrainLimit)
                    timer.cancel();
                else
                    readMore();
            });
        };
        readMore();
        c.io.restart();
        c.io.run();
    }

    void serve(Connection& c) {
        beast::error_code ec;
        bool loopback = false;
        auto peer = c.socket.remote_endpoint(ec);
        if (!ec)
            loopback = peer.address().is_loopback();
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(kBodyLimit);
            const beast::error_code read =
                run(c, [&](auto done) { http::async_read(c.socket, buffer, parser, done); });
            if (read == http::error::body_limit) {
                refuseTooLarge(c, parser.get().version());
                break;
            }
            if (read)
                break;
            auto& req = parser.get();
            Request request;
            request.method = std::string(req.method_string());
            request.target = std::string(req.target());
            if (auto it = req.find("token"); it != req.end()) {
                request.hasToken = true;
                request.token = std::string(it->value());
            }
            if (auto it = req.find("x-client-version"); it != req.end()) {
                request.hasClientVersion = true;
                request.clientVersion = std::string(it->value());
            }
            request.body = std::move(req.body());
            request.fromLoopback = loopback;
            Response response = handler(request);
            if (response.delayMs > 0 && pause(response.delayMs))
                break;
            if (response.disposition == Response::Disposition::Drop)
                break;
            if (response.disposition == Response::Disposition::Withhold) {
                pause(response.holdMs);
                break;
            }
            http::response<http::string_body> res;
            res.version(req.version());
            res.result(static_cast<unsigned>(response.status));
            res.set(http::field::content_type, "application/json");
            res.keep_alive(req.keep_alive());
            res.body() = std::move(response.body);
            res.prepare_payload();
            if (run(c, [&](auto done) { http::async_write(c.socket, res, done); }) || !res.keep_alive())
                break;
        }
        c.socket.shutdown(tcp::socket::shutdown_both, ec);
        c.socket.close(ec);
    }
};

HttpServer::HttpServer(Handler handler)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
}

HttpServer::~HttpServer() {
    stop();
}

uint16_t HttpServer::start(uint16_t port) {
    beast::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec)
        impl_->acceptor.bind(endpoint, ec);
    if (!ec)
        impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    uint16_t bound = impl_->acceptor.local_endpoint().port();
    impl_->accept();
    impl_->acceptThread = std::thread([this] { impl_->io.run(); });
    return bound;
}

void HttpServer::stop() {
    if (!impl_->acceptThread.joinable())
        return;
    asio::post(impl_->io, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
    });
    impl_->acceptThread.join();
    std::unique_lock lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
    for (Impl::Connection* c : impl_->connections)
        asio::post(c->io, [c] {
            beast::error_code ec;
            c->socket.shutdown(tcp::socket::shutdown_both, ec);
            c->socket.close(ec);
        });
    impl_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return impl_->active == 0; });
}

} // namespace lumo::libproc
