// The test's one unit that includes Boost.Beast.
#include "HttpClient.h"

// clang-format off
// Boost 1.74's coroutine header uses std::exchange without including <utility>.
#include <utility>
// clang-format on

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace lumo::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// `stream` is declared after `io` and so destroyed before it, as a stream must not outlive its
// context. `buffer` lasts across requests because a read may take in more bytes than one answer
// needs.
struct HttpClient::Impl {
    uint16_t port;
    std::string token;
    asio::io_context io;
    std::unique_ptr<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
};

HttpClient::HttpClient(uint16_t port, std::string token)
    : impl_(std::make_unique<Impl>()) {
    impl_->port = port;
    impl_->token = std::move(token);
}

// Defaulted here, not in the header, because destroying the `unique_ptr` needs the complete
// `Impl`. A moved-from client holds no `Impl` and must not send until it is assigned again.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

HttpAnswer HttpClient::send(const std::string& method, const std::string& target, const std::string& body,
                            std::chrono::milliseconds timeout) {
    return sendWithToken(impl_->token, method, target, body, timeout);
}

HttpAnswer HttpClient::sendWithToken(const std::optional<std::string>& token, const std::string& method,
                                     const std::string& target, const std::string& body,
                                     std::chrono::milliseconds timeout) {
    auto& d = *impl_;
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    req.set(http::field::host, "127.0.0.1");
    if (token)
        req.set("token", *token);
    req.set("x-client-version", "3");
    if (!body.empty()) {
        req.set(http::field::content_type, "application/json");
        req.body() = body;
    }
    req.keep_alive(true);
    // Derives Content-Length from the body, so it has to follow the body's assignment.
    req.prepare_payload();

    // No retry on a new connection: a dropped answer must show as one.
    {
        beast::error_code ec;
        if (!d.stream) {
            d.stream = std::make_unique<beast::tcp_stream>(d.io);
            d.stream->expires_after(timeout);
            d.stream->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), d.port), ec);
            // Bytes left from the previous connection would otherwise be parsed as the start of
            // the new one's answer.
            d.buffer.clear();
            if (ec) {
                d.stream.reset();
                return {};
            }
        }
        d.stream->expires_after(timeout);
        http::write(*d.stream, req, ec);
        http::response<http::string_body> res;
        if (!ec) {
            // tcp_stream's time-out works through the asynchronous operations.
            bool done = false;
            http::async_read(*d.stream, d.buffer, res, [&](beast::error_code e, std::size_t) {
                ec = e;
                done = true;
            });
            // Once `run()` has run out of work the context counts as stopped, and a second `run()`
            // would return at once without reading. The handler's references to locals stay valid
            // because `run()` finishes it on this thread.
            d.io.restart();
            d.io.run();
            if (!done)
                ec = asio::error::timed_out;
        }
        // A failed exchange gives up the connection, so that a late answer can't be taken for the
        // next request's. The caller gets status -1, and the next call connects anew.
        if (ec) {
            d.stream.reset();
            return {};
        }
        HttpAnswer answer{static_cast<int>(res.result_int()), res.body()};
        if (!res.keep_alive())
            d.stream.reset();
        return answer;
    }
}

} // namespace lumo::test
