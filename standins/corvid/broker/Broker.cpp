/*
 * Carries each accepted socket through one coroutine, serve, which checks the first frame, marks
 * the connection welcomed and then reads frames until something fails. Incoming frames go to
 * handle, which either passes a message on through relay or answers a query; whatever leaves after
 * the welcome goes through enqueue into the channel's queue, which a second coroutine empties. The
 * shared state is connections_: it holds sockets from accept until serve ends, so the other
 * methods test welcomed and closed before they count an entry. listen has to come before start,
 * and the idle timer ends the io context once the set stays empty.
 */
#include "Broker.h"

#include "FrameChannel.h"
#include "Home.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <corvid/CorvidMessage.h>

namespace orvex::corvid::detail {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A dispatcher that lets this much wait unread is taken for dead.
constexpr size_t kMaxQueuedBytes = 4 * size_t{api5::kCorvidMaxPayloadSize};

} // namespace

// Shared by the set, serve and writeLoop, so it lives until the last of them lets go. hello has
// its final content only once welcomed is true; before that its role and name say nothing.
struct Broker::Connection {
    explicit Connection(tcp::socket socket)
        : channel(std::move(socket)) {}

    FrameChannel channel;
    Hello hello;
    bool welcomed = false;
};

Broker::Broker(asio::io_context& io, std::string secret, std::chrono::milliseconds idle,
               std::chrono::milliseconds firstClientWait, std::chrono::milliseconds handshakeTimeout,
               SingleInstance singleInstance)
    : io_(io)
    , acceptor_(io)
    , idleTimer_(io)
    , secret_(std::move(secret))
    , idle_(idle)
    , firstClientWait_(firstClientWait)
    , handshakeTimeout_(handshakeTimeout)
    , singleInstance_(std::move(singleInstance)) {}

// Port 0 makes the system pick a free port, which is why the number is read back from the bound
// acceptor. These calls throw on failure, so a returned port is one that is listening.
uint16_t Broker::listen() {
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(loopback.protocol());
    acceptor_.bind(loopback);
    acceptor_.listen();
    return acceptor_.local_endpoint().port();
}

// The idle watch starts here too, so a broker that nobody ever reaches still ends.
void Broker::start() {
    asio::co_spawn(io_, acceptLoop(), asio::detached);
    watchIdle();
}

asio::awaitable<void> Broker::acceptLoop() {
    for (;;) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // The result of closing the acceptor, as the idle handler does: the loop ends instead
            // of trying again.
            if (ec == asio::error::operation_aborted) {
                co_return;
            }
            // Out of descriptors, say: let the others finish before the next try instead of spinning.
            asio::steady_timer pause(io_, std::chrono::milliseconds(100));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        auto connection = std::make_shared<Connection>(std::move(socket));
        // The connection counts against idleness from here on, before it has introduced itself. A
        // peer that stays silent is taken out again when the handshake deadline closes it.
        connections_.insert(connection);
        everConnected_ = true;
        idleTimer_.cancel();
        asio::co_spawn(io_, serve(connection), asio::detached);
    }
}

// Every way out, be it a failed read, a bad hello, a refusal or a closed channel, leads to the
// same cleanup at the end. No exception leaves the coroutine.
asio::awaitable<void> Broker::serve(ConnectionPtr connection) {
    // A connection that does not introduce itself in time is closed.
    asio::steady_timer handshakeDeadline(io_, handshakeTimeout_);
    // The weak pointer keeps a pending timer from prolonging the connection's life. Closing the
    // socket makes the read in progress fail, and that takes serve to its cleanup.
    handshakeDeadline.async_wait(
        [weak = std::weak_ptr<Connection>(connection)](boost::system::error_code ec) {
            if (auto late = weak.lock(); late && !ec && !late->welcomed) {
                late->channel.close();
            }
        });
    try {
        const Frame first = co_await readFrame(connection->channel.socket(), kMaxHelloSize);
        std::optional<Hello> hello = first.kind == FrameKind::Hello ? decodeHello(first.body) : std::nullopt;
        // The order matters: hello is dereferenced only after the test that it exists. A
        // dispatcher needs a name because its messages are stamped with it; other roles may come
        // without one.
        if (!hello || hello->version != kProtocolVersion || !secretsEqual(hello->secret, secret_) ||
            (hello->role == Role::Dispatcher && hello->name.empty())) {
            throw boost::system::system_error(asio::error::access_denied);
        }
        // When nothing is refused, the coroutine does not suspend between this check and welcomed
        // = true. Two connections asking for the same single name therefore cannot both pass; an
        // await added in between would break that.
        if (const std::string reason = refusal(*hello); !reason.empty()) {
            const std::string frame = encodeFrame(FrameKind::Refused, reason);
            // Written straight to the socket, since no writeLoop runs yet that could mix its bytes
            // in. The deadline is still armed, so a peer that does not take the refusal is closed
            // as well.
            co_await asio::async_write(connection->channel.socket(), asio::buffer(frame),
                                       asio::use_awaitable);
            throw boost::system::system_error(asio::error::access_denied);
        }
        handshakeDeadline.cancel();
        hello->secret.clear();
        connection->hello = std::move(*hello);
        connection->welcomed = true;
        asio::co_spawn(io_, writeLoop(connection), asio::detached);
        // Queued before the next suspension, so it precedes any frame that relay adds for this
        // connection.
        enqueue(*connection, std::make_shared<const std::string>(encodeFrame(FrameKind::Welcome, {})));
        while (!connection->channel.closed()) {
            const Frame frame = co_await readFrame(connection->channel.socket(), maxFrameBodySize());
            handle(connection, frame);
        }
    } catch (const std::exception&) {
    }
    connection->channel.close();
    // writeLoop may still hold its own pointer; the close above makes it finish, and the object
    // goes after that.
    connections_.erase(connection);
    watchIdle();
}

// Only a frame that was understood returns early. An undecodable body, an unexpected kind, or a
// Send from a peer that is not a dispatcher falls through to the close at the end.
void Broker::handle(const ConnectionPtr& connection, const Frame& frame) {
    switch (frame.kind) {
    case FrameKind::Send:
        if (connection->hello.role == Role::Dispatcher) {
            if (std::optional<WireMessage> message = decodeSend(frame.body)) {
                relay(*connection, std::move(*message));
                return;
            }
        }
        break;
    case FrameKind::RunningQuery:
        if (std::optional<std::string> name = decodeName(frame.body)) {
            const char running = isRunning(*name) ? 1 : 0;
            // The reply body is the single byte 1 or 0. The explicit length is needed because
            // running is no terminated string.
            enqueue(*connection, std::make_shared<const std::string>(
                                     encodeFrame(FrameKind::RunningReply, std::string_view(&running, 1))));
            return;
        }
        break;
    default:
        break;
    }
    connection->channel.close(); // the peer does not speak the protocol
}

void Broker::relay(const Connection& from, WireMessage message) {
    // The receivers learn the sender from the connection it introduced, never from what it claims.
    message.sourceName = from.hello.name;
    message.sourceProcessId = from.hello.processId;
    // Encoded once and shared: with dispatchers A, B and C connected, a Send from A puts the same
    // buffer into the queues of B and C.
    auto frame = std::make_shared<const std::string>(encodeFrame(FrameKind::Deliver, encodeDeliver(message)));
    for (const ConnectionPtr& connection : connections_) {
        if (connection.get() != &from && connection->welcomed && connection->hello.role == Role::Dispatcher) {
            enqueue(*connection, frame);
        }
    }
}

// A frame that would pass the limit costs the connection, so no receiver stays connected with a
// gap in its messages; one that exactly reaches it is still queued. The entry stays in
// connections_ until its serve coroutine removes it, which keeps relay's loop over the set valid.
void Broker::enqueue(Connection& connection, std::shared_ptr<const std::string> frame) {
    if (connection.channel.queuedBytes() + frame->size() > kMaxQueuedBytes) {
        connection.channel.close();
        return;
    }
    connection.channel.enqueue(std::move(frame));
}

// Takes the pointer by value: the coroutine's copy keeps the channel alive while a write is
// pending, even after serve has returned.
asio::awaitable<void> Broker::writeLoop(ConnectionPtr connection) {
    co_await connection->channel.writeLoop();
}

bool Broker::isRunning(const std::string& name) const {
    for (const ConnectionPtr& connection : connections_) {
        // A closed channel can linger in the set until its serve coroutine resumes, so closed is
        // tested as well.
        if (connection->welcomed && !connection->channel.closed() &&
            connection->hello.role == Role::Dispatcher && connection->hello.name == name) {
            return true;
        }
    }
    return false;
}

// Without a singleInstance_ callback, any number of dispatchers may share a name.
std::string Broker::refusal(const Hello& hello) const {
    if (hello.role != Role::Dispatcher || !singleInstance_) {
        return {};
    }
    for (const ConnectionPtr& connection : connections_) {
        if (connection->welcomed && !connection->channel.closed() &&
            connection->hello.role == Role::Dispatcher && connection->hello.name == hello.name) {
            // Asked only once the name is taken: the registry is read from its file.
            if (!singleInstance_(hello.name)) {
                return {};
            }
            return "the end point \"" + hello.name + "\" is connected already (process " +
                   std::to_string(connection->hello.processId) +
                   "); a registered end point takes one connection at a time";
        }
    }
    return {};
}

// Does nothing while a connection remains, so serve can call it after each one ends. Setting a new
// expiry cancels an earlier wait.
void Broker::watchIdle() {
    if (!connections_.empty()) {
        return;
    }
    // With idle at 200 ms and firstClientWait at 3000 ms, the first wait is 3000 ms and each later
    // one 200 ms.
    idleTimer_.expires_after(everConnected_ ? idle_ : std::max(idle_, firstClientWait_));
    idleTimer_.async_wait([this](boost::system::error_code ec) {
        // An expiry already queued when acceptLoop cancels the timer still arrives without an
        // error, so the set is looked at again.
        if (!ec && connections_.empty()) {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            io_.stop();
        }
    });
}

} // namespace orvex::corvid::detail
