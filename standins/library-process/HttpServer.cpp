// The one unit that includes Boost.Beast.
#include "HttpServer.h"

#include "Json.h"
#include "Log.h"

// clang-format off
// Boost 1.74's coroutine header uses std::exchange without including <utility>.
#include <utility>
// clang-format on

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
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
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// How much of the next requests is read ahead while a request is handled.
constexpr std::size_t kWatchLimit = 64u << 10;
} // namespace

struct HttpServer::Impl {
    Handler handler;
    size_t maxConnections = 0;
    std::chrono::milliseconds requestWait{0};
    std::function<void()> clientGone;
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    bool acceptFailing = false; // I/O thread only
    std::thread ioThread;

    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool acceptPaused = false; // every connection is in use; the next ones wait to be accepted
    // The socket is used on the I/O thread only; the connection's thread hands it each operation.
    struct Connection {
        explicit Connection(asio::io_context& io)
            : socket(io) {}
        tcp::socket socket;
        bool loopback = false;
        std::atomic<bool> gone{false};
    };
    std::set<Connection*> connections;
    size_t active = 0; // connection threads still running

    // On the I/O thread, with the mutex held.
    void acceptIfFree() {
        if (stopping)
            return;
        if (active >= maxConnections) {
            if (!acceptPaused)
                logLine("all " + std::to_string(maxConnections) +
                        " connections are in use; more wait until one ends (--max-connections)");
            acceptPaused = true;
            return;
        }
        if (acceptPaused)
            logLine("a connection is free again");
        acceptPaused = false;
        accept();
    }

    void accept() {
        auto connection = std::make_shared<Connection>(io);
        acceptor.async_accept(connection->socket, [this, connection](beast::error_code ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open())
                return;
            if (ec) {
                // Out of descriptors, as a rule: said once, and tried again until some have been given back.
                if (!acceptFailing)
                    logLine("cannot accept a connection: " + ec.message() + "; trying again");
                acceptFailing = true;
                acceptRetry.expires_after(kAcceptRetryDelay);
                acceptRetry.async_wait([this](beast::error_code waited) {
                    std::lock_guard lock(mutex);
                    if (!waited)
                        acceptIfFree();
                });
                return;
            }
            if (acceptFailing)
                logLine("connections are accepted again");
            acceptFailing = false;
            beast::error_code ignored;
            auto peer = connection->socket.remote_endpoint(ignored);
            connection->loopback = !ignored && peer.address().is_loopback();
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            connections.insert(connection.get());
            ++active;
            std::thread([this, connection]() mutable {
                serve(*connection);
                // The connection goes before stop() may return; after the notification nothing here
                // touches the server.
                std::unique_lock ending(mutex);
                connections.erase(connection.get());
                ending.unlock();
                connection.reset();
                ending.lock();
                --active;
                if (acceptPaused)
                    asio::post(io, [this] {
                        std::lock_guard resuming(mutex);
                        if (acceptPaused)
                            acceptIfFree();
                    });
                changed.notify_all();
            }).detach();
            acceptIfFree();
        });
    }

    // Waits up to `ms` (-1: until stop); true when the server is stopping or the client has gone.
    bool pause(int64_t ms, const Connection& c) {
        std::unique_lock lock(mutex);
        auto over = [&] { return stopping || c.gone; };
        if (ms < 0)
            changed.wait(lock, over);
        else
            changed.wait_for(lock, std::chrono::milliseconds(ms), over);
        return over();
    }

    // Runs one asynchronous operation on the I/O thread and waits for its end.
    template <class Start>
    beast::error_code run(Start&& start) {
        std::promise<beast::error_code> result;
        asio::post(io, [&] { start([&](beast::error_code ec, std::size_t = 0) { result.set_value(ec); }); });
        return result.get_future().get();
    }

    // A body beyond the limit gets its answer before the connection closes. What the client still
    // sends is read away for a moment, so that closing does not reset the connection under the answer.
    void refuseTooLarge(Connection& c, unsigned version) {
        http::response<http::string_body> res;
        res.version(version);
        res.result(http::status::payload_too_large);
        res.set(http::field::content_type, "application/json");
        res.keep_alive(false);
        res.body() = json::errorBody("the body is larger than " + std::to_string(kBodyLimit) + " bytes");
        res.prepare_payload();
        if (run([&](auto done) { http::async_write(c.socket, res, done); }))
            return;
        asio::steady_timer timer(io);
        std::array<char, 16384> scratch;
        std::uint64_t drained = 0;
        beast::error_code ignored;
        std::function<void()> readMore;
        run([&](auto done) {
            // Ends once both the timer and the reads have.
            auto ended = std::make_shared<int>(2);
            auto end = [ended, done]() mutable {
                if (--*ended == 0)
                    done(beast::error_code{});
            };
            c.socket.shutdown(tcp::socket::shutdown_send, ignored);
            timer.expires_after(kDrainTime);
            timer.async_wait([&, end](beast::error_code waited) mutable {
                if (!waited)
                    c.socket.cancel(ignored);
                end();
            });
            readMore = [&, end] {
                c.socket.async_read_some(asio::buffer(scratch),
                                         [&, end](beast::error_code failed, std::size_t n) mutable {
                                             drained += n;
                                             if (failed || drained > kDrainLimit) {
                                                 timer.cancel();
                                                 end();
                                             } else {
                                                 readMore();
                                             }
                                         });
            };
            readMore();
        });
    }

    // While a request is handled its client may go, which ends a read of the connection; what the
    // client sends meanwhile (the next requests) is kept in the buffer, and the watch reads on until the
    // buffer holds kWatchLimit.
    class ClientWatch {
    public:
        ClientWatch(Impl& server, Connection& c, beast::flat_buffer& buffer)
            : server_(server)
            , c_(c)
            , buffer_(buffer) {
            asio::post(server.io, [this] { readMore(); });
        }
        ~ClientWatch() {
            // Waits for the cancel itself too: the read may have ended before it, and then nothing of the
            // watch may be left for the I/O thread once this returns.
            server_.run([this](auto done) {
                beast::error_code ignored;
                cancelled_ = true; // a read that ended just before reads no more
                c_.socket.cancel(ignored);
                done(ignored);
            });
            ended_.get_future().wait();
        }
        ClientWatch(const ClientWatch&) = delete;
        ClientWatch& operator=(const ClientWatch&) = delete;

    private:
        // On the I/O thread.
        void readMore() {
            if (cancelled_ || buffer_.size() >= kWatchLimit) {
                ended_.set_value();
                return;
            }
            c_.socket.async_read_some(buffer_.prepare(4096), [this](beast::error_code ec, std::size_t n) {
                if (!ec) {
                    buffer_.commit(n);
                    readMore();
                    return;
                }
                if (ec != asio::error::operation_aborted) {
                    c_.gone = true;
                    { std::lock_guard lock(server_.mutex); }
                    server_.changed.notify_all();
                    if (server_.clientGone)
                        server_.clientGone();
                }
                ended_.set_value();
            });
        }

        Impl& server_;
        Connection& c_;
        beast::flat_buffer& buffer_;
        bool cancelled_ = false; // I/O thread only
        std::promise<void> ended_;
    };

    // A client that has stopped sending has nothing more than the buffer holds; another read after its end
    // would wait for a sign that does not come again.
    static beast::error_code parseBuffered(http::request_parser<http::string_body>& parser,
                                           beast::flat_buffer& buffer) {
        beast::error_code ec;
        while (!ec && !parser.is_done() && buffer.size() > 0)
            buffer.consume(parser.put(buffer.data(), ec));
        if (ec == http::error::need_more || (!ec && !parser.is_done()))
            return http::error::end_of_stream;
        return ec;
    }

    // Reads the next request whole, or gives up after `requestWait`: a client that sends nothing, or
    // trickles its request, must not keep one of the bounded connections from everybody else for good.
    beast::error_code readRequest(Connection& c, beast::flat_buffer& buffer,
                                  http::request_parser<http::string_body>& parser) {
        if (requestWait.count() <= 0)
            return run([&](auto done) { http::async_read(c.socket, buffer, parser, done); });
        asio::steady_timer timer(io);
        beast::error_code read;
        bool late = false;
        run([&](auto done) {
            // Ends once both the timer and the read have.
            auto ended = std::make_shared<int>(2);
            auto end = [ended, done]() mutable {
                if (--*ended == 0)
                    done(beast::error_code{});
            };
            timer.expires_after(requestWait);
            timer.async_wait([&, end](beast::error_code waited) mutable {
                if (!waited) {
                    late = true;
                    beast::error_code ignored;
                    c.socket.cancel(ignored);
                }
                end();
            });
            http::async_read(c.socket, buffer, parser, [&, end](beast::error_code ec, std::size_t) mutable {
                read = ec;
                timer.cancel();
                end();
            });
        });
        return late && read ? beast::error_code(asio::error::timed_out) : read;
    }

    void serve(Connection& c) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(kBodyLimit);
            const beast::error_code read =
                c.gone ? parseBuffered(parser, buffer) : readRequest(c, buffer, parser);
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
            request.fromLoopback = c.loopback;
            request.clientGone = &c.gone;
            Response response;
            {
                ClientWatch watch(*this, c, buffer);
                response = handler(request);
                if (response.delayMs > 0 && pause(response.delayMs, c))
                    break;
                if (response.disposition == Response::Disposition::Drop)
                    break;
                if (response.disposition == Response::Disposition::Withhold) {
                    pause(response.holdMs, c);
                    break;
                }
            }
            // Answered also when the client has stopped sending: it may still read.
            http::response<http::string_body> res;
            res.version(req.version());
            res.result(static_cast<unsigned>(response.status));
            res.set(http::field::content_type, "application/json");
            res.keep_alive(req.keep_alive());
            res.body() = std::move(response.body);
            res.prepare_payload();
            if (run([&](auto done) { http::async_write(c.socket, res, done); }) || !res.keep_alive())
                break;
        }
        run([&](auto done) {
            beast::error_code ec;
            c.socket.shutdown(tcp::socket::shutdown_both, ec);
            c.socket.close(ec);
            done(ec);
        });
    }
};

HttpServer::HttpServer(Handler handler, size_t maxConnections, std::chrono::milliseconds requestWait,
                       std::function<void()> clientGone)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->maxConnections = std::max<size_t>(1, maxConnections);
    impl_->requestWait = requestWait;
    impl_->clientGone = std::move(clientGone);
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
    impl_->work.emplace(impl_->io.get_executor());
    impl_->accept();
    impl_->ioThread = std::thread([this] { impl_->io.run(); });
    return bound;
}

void HttpServer::stop() {
    if (!impl_->ioThread.joinable())
        return;
    std::unique_lock lock(impl_->mutex);
    impl_->stopping = true;
    impl_->changed.notify_all();
    asio::post(impl_->io, [this] {
        beast::error_code ec;
        impl_->acceptor.close(ec);
        impl_->acceptRetry.cancel();
        std::lock_guard closing(impl_->mutex);
        for (Impl::Connection* c : impl_->connections) {
            c->socket.shutdown(tcp::socket::shutdown_both, ec);
            c->socket.close(ec);
        }
    });
    const bool ended =
        impl_->changed.wait_for(lock, std::chrono::seconds(5), [&] { return impl_->active == 0; });
    lock.unlock();
    impl_->work.reset();
    if (!ended)
        impl_->io.stop(); // a handler that does not end: its thread is left to the process's exit
    impl_->ioThread.join();
}

} // namespace lumo::libproc
