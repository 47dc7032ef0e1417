/*
 * Turns messages into frame bodies and back, and reads single frames from a socket. An encoder
 * appends its fields to a Writer and yields only the body, which encodeFrame puts behind the
 * length and kind. The decoder takes the same fields off a Reader in the same order, so a change
 * to order or width has to be made in both. Reader remembers a failure, which lets a decoder read
 * all its fields and ask once at the end whether the body was whole.
 */
#include "Wire.h"

#include <array>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <corvid/CorvidMessage.h>

namespace orvex::corvid::detail {

namespace {

class Writer {
public:
    void u8(uint8_t value) { out_.push_back(static_cast<char>(value)); }
    // Lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
    void u32(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            u8(static_cast<uint8_t>(value >> shift));
        }
    }
    void u64(uint64_t value) {
        u32(static_cast<uint32_t>(value));
        u32(static_cast<uint32_t>(value >> 32));
    }
    // The size in bytes goes first and no terminator follows, so the text may hold nulls: "ab" is
    // written as 02 00 00 00 61 62.
    void text(std::string_view value) {
        u32(static_cast<uint32_t>(value.size()));
        out_.append(value);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Borrows the bytes it reads, so they must outlive it.
class Reader {
public:
    explicit Reader(std::string_view in)
        : in_(in) {}
    // Past the end this yields 0, which looks like a real zero; only complete() tells them apart.
    uint8_t u8() {
        if (in_.empty()) {
            ok_ = false;
            return 0;
        }
        const auto value = static_cast<uint8_t>(in_.front());
        in_.remove_prefix(1);
        return value;
    }
    uint32_t u32() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            value |= static_cast<uint32_t>(u8()) << shift;
        }
        return value;
    }
    uint64_t u64() {
        // Read in a statement of its own because the operands of | have no fixed order of
        // evaluation, and the low half comes first.
        const uint64_t low = u32();
        return low | (static_cast<uint64_t>(u32()) << 32);
    }
    std::string text(uint32_t maxSize) {
        const uint32_t size = u32();
        // A size field that was cut short is not used. The size is compared with the bytes left
        // before the string is made, so a false length cannot cause a large allocation.
        if (!ok_ || size > maxSize || size > in_.size()) {
            ok_ = false;
            return {};
        }
        std::string value(in_.substr(0, size));
        in_.remove_prefix(size);
        return value;
    }
    // True when everything was read and nothing is left over.
    bool complete() const { return ok_ && in_.empty(); }

private:
    std::string_view in_;
    bool ok_ = true;
};

constexpr uint32_t kMaxNameSize = 1024;
constexpr uint32_t kMaxSecretSize = 256;

void writeBody(Writer& writer, const WireMessage& message) {
    writer.u8(message.suite ? 1 : 0);
    writer.text(message.type);
    writer.text(message.payload);
}

bool readBody(Reader& reader, WireMessage& message) {
    const uint8_t suite = reader.u8();
    message.suite = suite == 1;
    message.type = reader.text(api5::kCorvidMaxTypeSize);
    message.payload = reader.text(api5::kCorvidMaxPayloadSize);
    // Since complete() demands that nothing is left, these must be the last fields of a body. An
    // empty payload is accepted, an empty type is not.
    return suite <= 1 && !message.type.empty() && reader.complete();
}

} // namespace

uint32_t maxFrameBodySize() {
    // A Deliver body needs 21 bytes beside its texts: three length fields of 4, a process id of 8
    // and the suite byte. They fit in the 64.
    return api5::kCorvidMaxPayloadSize + api5::kCorvidMaxTypeSize + kMaxNameSize + 64;
}

std::string encodeFrame(FrameKind kind, std::string_view body) {
    Writer writer;
    // Counts the body alone: a body of 2 bytes makes a frame of 7.
    writer.u32(static_cast<uint32_t>(body.size()));
    writer.u8(static_cast<uint8_t>(kind));
    std::string frame = writer.take();
    frame.append(body);
    return frame;
}

std::string encodeHello(const Hello& hello) {
    Writer writer;
    writer.u32(hello.version);
    writer.u8(static_cast<uint8_t>(hello.role));
    writer.text(hello.secret);
    writer.text(hello.name);
    writer.text(hello.appVersion);
    writer.u64(hello.processId);
    return writer.take();
}

std::optional<Hello> decodeHello(std::string_view body) {
    Reader reader(body);
    Hello hello;
    // Handed on as read, without comparing it to kProtocolVersion; that is left to the caller.
    hello.version = reader.u32();
    const uint8_t role = reader.u8();
    hello.secret = reader.text(kMaxSecretSize);
    hello.name = reader.text(kMaxNameSize);
    hello.appVersion = reader.text(kMaxNameSize);
    hello.processId = reader.u64();
    // The role is checked as a number before the cast, so a decoded Hello holds a named Role.
    if (!reader.complete() ||
        (role != static_cast<uint8_t>(Role::Dispatcher) && role != static_cast<uint8_t>(Role::Control))) {
        return std::nullopt;
    }
    hello.role = static_cast<Role>(role);
    return hello;
}

std::string encodeSend(const WireMessage& message) {
    Writer writer;
    writeBody(writer, message);
    return writer.take();
}

std::optional<WireMessage> decodeSend(std::string_view body) {
    Reader reader(body);
    // The source fields keep their defaults, because a Send body carries none.
    WireMessage message;
    if (!readBody(reader, message)) {
        return std::nullopt;
    }
    return message;
}

std::string encodeDeliver(const WireMessage& message) {
    Writer writer;
    writer.text(message.sourceName);
    writer.u64(message.sourceProcessId);
    writeBody(writer, message);
    return writer.take();
}

std::optional<WireMessage> decodeDeliver(std::string_view body) {
    Reader reader(body);
    WireMessage message;
    message.sourceName = reader.text(kMaxNameSize);
    message.sourceProcessId = reader.u64();
    if (!readBody(reader, message)) {
        return std::nullopt;
    }
    return message;
}

std::string encodeName(std::string_view name) {
    Writer writer;
    writer.text(name);
    return writer.take();
}

std::optional<std::string> decodeName(std::string_view body) {
    Reader reader(body);
    std::string name = reader.text(kMaxNameSize);
    if (!reader.complete()) {
        return std::nullopt;
    }
    return name;
}

boost::asio::awaitable<Frame> readFrame(boost::asio::ip::tcp::socket& socket, uint32_t maxBody) {
    std::array<uint8_t, kFrameHeaderSize> header{};
    co_await boost::asio::async_read(socket, boost::asio::buffer(header), boost::asio::use_awaitable);
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would
    // overflow when shifted by 24.
    const uint32_t size = static_cast<uint32_t>(header[0]) | (static_cast<uint32_t>(header[1]) << 8) |
                          (static_cast<uint32_t>(header[2]) << 16) | (static_cast<uint32_t>(header[3]) << 24);
    // Checked before the body is allocated. The body stays unread after the throw, so the next
    // read would not start at a frame.
    if (size > maxBody) {
        throw boost::system::system_error(boost::asio::error::message_size);
    }
    Frame frame;
    // May be a value without a name in FrameKind, so callers have to compare it with the kind they
    // expect.
    frame.kind = static_cast<FrameKind>(header[4]);
    frame.body.resize(size);
    if (size > 0) {
        co_await boost::asio::async_read(socket, boost::asio::buffer(frame.body), boost::asio::use_awaitable);
    }
    co_return frame;
}

} // namespace orvex::corvid::detail
