#pragma once

// What travels on the loopback connections between the libraries and the broker. Every frame is a
// 32-bit little-endian body length, a kind byte and the body. A connection starts with the client's
// Hello, which the broker answers with Welcome, with Refused and the reason, or by closing the
// connection.

// clang-format off
#include <utility> // before awaitable.hpp, which uses std::exchange without including it
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::corvid::detail {

enum class FrameKind : uint8_t {
    Hello = 1,
    Welcome = 2,
    Send = 3,    // client to broker: a message to relay
    Deliver = 4, // broker to client: a relayed message with the sender's end point
    RunningQuery = 5,
    RunningReply = 6,
    Refused = 7, // broker to client instead of Welcome: why, as text; the broker then closes
};

enum class Role : uint8_t { Dispatcher = 1, Control = 2 };

inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr uint32_t kFrameHeaderSize = 5;
inline constexpr uint32_t kMaxHelloSize = 4096;
// Room for the largest payload and type, the sender's end point and the length fields.
uint32_t maxFrameBodySize();

struct Frame {
    FrameKind kind{};
    std::string body;
};

struct Hello {
    uint32_t version = kProtocolVersion;
    Role role = Role::Dispatcher;
    std::string secret;
    std::string name;
    std::string appVersion;
    uint64_t processId = 0;
};

struct WireMessage {
    std::string sourceName; // set by the broker only
    uint64_t sourceProcessId = 0;
    bool suite = false;
    std::string type;
    std::string payload;
};

std::string encodeFrame(FrameKind kind, std::string_view body);
std::string encodeHello(const Hello& hello);
std::optional<Hello> decodeHello(std::string_view body);
// A Send frame's body (type and payload) or a Deliver frame's (with the source end point in front).
std::string encodeSend(const WireMessage& message);
std::optional<WireMessage> decodeSend(std::string_view body);
std::string encodeDeliver(const WireMessage& message);
std::optional<WireMessage> decodeDeliver(std::string_view body);
std::string encodeName(std::string_view name);
std::optional<std::string> decodeName(std::string_view body);

// Reads one frame; throws boost::system::system_error on a closed connection or a body over `maxBody`.
boost::asio::awaitable<Frame> readFrame(boost::asio::ip::tcp::socket& socket, uint32_t maxBody);

} // namespace orvex::corvid::detail
