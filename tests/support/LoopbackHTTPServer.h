/*
 * Serves path-driven replies over a real loopback socket so that client code can be tested end to
 * end. The constructor binds, queues the first accept and starts one thread that runs the
 * io_context; each Connection then loops through reading, recording, answering and writing until
 * it closes or stalls. Connections and the stalled list belong to that thread, so releaseStalled
 * posts its work there, while recorded requests are shared with test threads under a mutex. A
 * request is recorded before it is answered, so a client that holds a reply can already find its
 * request.
 */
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
//   /close-after     200, then closes the connection that looked kept alive
//   /stall           answers nothing; the connection closes when the server stops or at releaseStalled

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Asio leans on <utility> without including it.
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>

namespace OrvexMoxTest {

// A copy that stays valid after the connection is gone. Real connections count from 1, so a
// connection of 0 marks the empty result of lastRequest.
struct RecordedRequest {
    std::string method;
    std::string target;
    // Lower-case names; repeated headers joined by ",".
    std::map<std::string, std::string> headers;
    std::string body;
    // The connection it came on, numbered from 1 in the order the server accepted them.
    int connection = 0;

    // Pass names in lower case, as the keys are stored that way. header() returns an empty string
    // both for a missing header and for an empty one; hasHeader tells them apart.
    bool hasHeader(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

class LoopbackHTTPServer {
public:
    // The text that /gzip answers.
    static const std::string& gzipText();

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
    // Impl is incomplete at this point, so the destructor is only declared in the class and
    // defined after Impl.
    std::unique_ptr<Impl> mImpl;
    uint16_t mPort = 0;
};

// Implementation

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

namespace Detail {

// The body /gzip sends to a client that accepts gzip. It must stay in step with gzipText(), which
// is sent to the others.
inline constexpr unsigned char kGzipBytes[] = {
    0x1f, 0x8b, 0x8,  0x0,  0x0,  0x0,  0x0,  0x0,  0x2,  0x3,  0x4b, 0xce, 0xcf, 0x2d, 0x28,
    0x4a, 0x2d, 0x2e, 0x4e, 0x4d, 0x51, 0x48, 0xca, 0x4f, 0xa9, 0x54, 0x48, 0x1e, 0xe5, 0x8f,
    0xf2, 0x47, 0xf9, 0x23, 0x86, 0xf,  0x0,  0x36, 0x40, 0xc5, 0xe2, 0x0,  0x4,  0x0,  0x0};

inline std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Returns the first match as raw text, without percent-decoding, and a value ends at the next '&'.
// For "/redirect?status=301&to=/echo" and key "to", the scan starts at 10, passes "status=301",
// moves to 21 and returns "/echo". A missing key and an empty value both give an empty string.
inline std::string queryValue(const std::string& target, const std::string& key) {
    const std::size_t query = target.find('?');
    if (query == std::string::npos) {
        return {};
    }
    std::size_t at = query + 1;
    while (at < target.size()) {
        std::size_t end = target.find('&', at);
        end = end == std::string::npos ? target.size() : end;
        const std::string pair = target.substr(at, end - at);
        // Including the "=" keeps key "to" from matching a longer name such as "token".
        if (pair.rfind(key + "=", 0) == 0) {
            return pair.substr(key.size() + 1);
        }
        at = end + 1;
    }
    return {};
}

inline std::string pathOf(const std::string& target) {
    // A proxied request carries the absolute URL.
    std::string path = target.substr(0, target.find('?'));
    // The query is already cut off, so a "://" inside a redirect's `to` value is not taken for the
    // scheme of the target.
    const std::size_t scheme = path.find("://");
    if (scheme != std::string::npos) {
        const std::size_t slash = path.find('/', scheme + 3);
        // An absolute URL with nothing after the host means the root path.
        path = slash == std::string::npos ? "/" : path.substr(slash);
    }
    return path;
}

} // namespace Detail

inline const std::string& LoopbackHTTPServer::gzipText() {
    static const std::string text = [] {
        std::string body;
        // 64 repeats of 16 characters give 1024 bytes.
        for (int i = 0; i < 64; ++i) {
            body += "compressed body ";
        }
        return body;
    }();
    return text;
}

struct LoopbackHTTPServer::Impl {
    // One connection: reads requests one after another and answers each, all on the server's thread.
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(Impl& owner, tcp::socket accepted, int count)
            : server(owner)
            , socket(std::move(accepted))
            , number(count) {}

        void readNext() {
            // A Beast parser handles a single message, so each request needs a new one. The buffer
            // is kept, as it may already hold the start of the next request.
            parser.emplace();
            // Raises Beast's default limit for request bodies to 64 MiB. A larger body ends the
            // read with an error; the handler then drops its reference and the connection goes
            // away unanswered.
            parser->body_limit(64 * 1024 * 1024);
            http::async_read(socket, buffer, *parser,
                             [self = shared_from_this()](boost::system::error_code error, std::size_t) {
                                 if (!error) {
                                     self->answer();
                                 }
                             });
        }

        void answer() {
            // Refers into the parser, so it is valid only until readNext replaces the parser.
            const auto& request = parser->get();
            server.record(request, number);
            // Clears headers and body left from the previous reply on this connection. The
            // response is a member because async_write needs it alive until its handler runs.
            response = {};
            const Reply reply = server.answer(request, response);
            if (reply == Reply::Drop) {
                close();
                return;
            }
            if (reply == Reply::Stall) {
                // No read or write is pending now, so this list holds the only lasting reference;
                // without it the socket would close as soon as the current handler returned.
                server.stalled.push_back(shared_from_this());
                return;
            }
            http::async_write(
                socket, response,
                [self = shared_from_this(), reply](boost::system::error_code error, std::size_t) {
                    // SendThenClose closes even though the reply's headers may have promised to
                    // keep the connection open.
                    if (error || !self->response.keep_alive() || reply == Reply::SendThenClose) {
                        self->close();
                    } else {
                        self->readNext();
                    }
                });
        }

        void close() {
            // Passing an error code keeps shutdown and close from throwing when the peer has
            // already disconnected.
            boost::system::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        }

        Impl& server;
        tcp::socket socket;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<http::string_body>> parser;
        http::response<http::string_body> response;
        const int number;
    };

    enum class Reply { Send, SendThenClose, Drop, Stall };

    asio::io_context context;
    tcp::acceptor acceptor{context};
    std::thread thread;
    // Touched only on the server's thread, or after that thread has been joined, so it needs no
    // lock.
    std::vector<std::shared_ptr<Connection>> stalled;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RecordedRequest> recorded;
    int accepted = 0;

    void acceptNext() {
        acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
            if (error) {
                return;
            }
            // The pending read holds the new connection through its shared pointer. The counter
            // changes only in this handler, so the first connection is number 1.
            std::make_shared<Connection>(*this, std::move(socket), ++accepted)->readNext();
            acceptNext();
        });
    }

    void record(const http::request<http::string_body>& request, int connection) {
        RecordedRequest entry;
        entry.connection = connection;
        entry.method = std::string(request.method_string());
        entry.target = std::string(request.target());
        for (const auto& field : request) {
            const std::string name = Detail::lower(std::string(field.name_string()));
            const std::string value(field.value());
            // try_emplace leaves an existing entry alone, so "X-A: 1" followed by "x-a: 2" is
            // stored as "x-a" with "1,2".
            auto [found, added] = entry.headers.try_emplace(name, value);
            if (!added) {
                found->second += "," + value;
            }
        }
        entry.body = request.body();
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(entry));
        changed.notify_all();
    }

    Reply answer(const http::request<http::string_body>& request,
                 http::response<http::string_body>& response) {
        const std::string target(request.target());
        const std::string path = Detail::pathOf(target);
        response.version(11);
        response.result(http::status::ok);
        response.set(http::field::content_type, "text/plain");
        if (path == "/echo") {
            response.set("X-Method", std::string(request.method_string()));
            response.body() = request.body();
        } else if (path.rfind("/bytes/", 0) == 0) {
            // 7 is the length of "/bytes/", so "/bytes/30" yields 30 bytes.
            response.body() = patternBytes(std::stoul(path.substr(7)));
        } else if (path.rfind("/status/", 0) == 0) {
            const unsigned status = std::stoul(path.substr(8));
            response.result(status);
            response.body() = "status " + std::to_string(status);
        } else if (path == "/duplicate-headers") {
            // insert keeps both fields; set would replace the first, since Beast compares field
            // names without regard to case.
            response.insert("X-Dup", "a");
            response.insert("x-dup", "b");
            response.insert("X-Empty", "");
            response.insert("X-Padded", "   p  ");
            response.body() = "dup";
        } else if (path == "/gzip") {
            if (std::string(request[http::field::accept_encoding]).find("gzip") == std::string::npos) {
                response.body() = gzipText();
            } else {
                response.set(http::field::content_encoding, "gzip");
                // The length is passed explicitly because the data contains zero bytes.
                response.body().assign(reinterpret_cast<const char*>(Detail::kGzipBytes),
                                       sizeof(Detail::kGzipBytes));
            }
        } else if (path == "/redirect") {
            const std::string status = Detail::queryValue(target, "status");
            response.result(status.empty() ? 302u : std::stoul(status));
            response.set(http::field::location, Detail::queryValue(target, "to"));
            response.body() = "moved";
        } else if (path == "/close-after") {
            response.body() = "closing";
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            return Reply::SendThenClose;
        } else if (path == "/drop") {
            return Reply::Drop;
        } else if (path == "/stall") {
            return Reply::Stall;
        } else {
            response.result(http::status::not_found);
            response.body() = "unknown";
        }
        response.keep_alive(request.keep_alive());
        // Derives Content-Length from the body, so it must follow the last change to the body.
        response.prepare_payload();
        return Reply::Send;
    }
};

inline LoopbackHTTPServer::LoopbackHTTPServer()
    : mImpl(std::make_unique<Impl>()) {
    // Port 0 lets the system choose a free port, which can be read back only after bind.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    mImpl->acceptor.open(endpoint.protocol());
    mImpl->acceptor.bind(endpoint);
    mImpl->acceptor.listen();
    mPort = mImpl->acceptor.local_endpoint().port();
    // Queued before the thread starts, as run() returns at once when the context has no work.
    mImpl->acceptNext();
    mImpl->thread = std::thread([this] { mImpl->context.run(); });
}

inline LoopbackHTTPServer::~LoopbackHTTPServer() {
    // stop() makes run() return without waiting for open connections; after the join, the
    // remaining steps have the state to themselves.
    mImpl->context.stop();
    mImpl->thread.join();
    // Pending handlers hold the connections; dropping them closes every socket.
    mImpl->stalled.clear();
    // A stopped context runs no handlers until restarted. Closing the acceptor then aborts the
    // pending accept, and poll() runs its handler without blocking.
    mImpl->context.restart();
    mImpl->acceptor.close();
    mImpl->context.poll();
}

inline std::string LoopbackHTTPServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(mPort) + path;
}

inline std::vector<RecordedRequest> LoopbackHTTPServer::requests() const {
    std::lock_guard lock(mImpl->mutex);
    return mImpl->recorded;
}

inline RecordedRequest LoopbackHTTPServer::lastRequest(const std::string& prefix) const {
    std::lock_guard lock(mImpl->mutex);
    // Searches from the newest request backwards. The prefix may match the path or the full
    // target, so it can include a query.
    for (auto entry = mImpl->recorded.rbegin(); entry != mImpl->recorded.rend(); ++entry) {
        if (Detail::pathOf(entry->target).rfind(prefix, 0) == 0 || entry->target.rfind(prefix, 0) == 0) {
            return *entry;
        }
    }
    return {};
}

inline bool LoopbackHTTPServer::waitForRequest(const std::string& prefix, int milliseconds) const {
    std::unique_lock lock(mImpl->mutex);
    // The condition is tested before waiting and earlier requests are kept, so one that has
    // already arrived returns true at once. Only the path is compared, without the query.
    return mImpl->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        return std::any_of(mImpl->recorded.begin(), mImpl->recorded.end(), [&](const RecordedRequest& entry) {
            return Detail::pathOf(entry.target).rfind(prefix, 0) == 0;
        });
    });
}

inline void LoopbackHTTPServer::releaseStalled() {
    // Returns before the connections are closed, as the closing happens later on the server's
    // thread.
    asio::post(mImpl->context, [impl = mImpl.get()] {
        for (const auto& connection : impl->stalled) {
            connection->close();
        }
        impl->stalled.clear();
    });
}

inline std::string LoopbackHTTPServer::patternBytes(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        // Repeats the alphabet: 28 bytes are "a" to "z" followed by "ab". Tests can call this to
        // build the body they expect from /bytes/<n>.
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

} // namespace OrvexMoxTest
