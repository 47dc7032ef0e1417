#pragma once

// The sending side of one connection: frames wait in order and are written one at a time, so that
// senders never interleave their bytes. Every operation runs on the connection's own thread.

#include "Wire.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace orvex::corvid::detail {

class FrameChannel {
public:
    // `released` hears the size of every frame that leaves the queue, written or dropped.
    explicit FrameChannel(boost::asio::ip::tcp::socket socket, std::function<void(size_t)> released = {});
    FrameChannel(const FrameChannel&) = delete;
    FrameChannel& operator=(const FrameChannel&) = delete;

    boost::asio::ip::tcp::socket& socket() { return socket_; }
    bool closed() const { return closed_; }
    size_t queuedBytes() const { return queuedBytes_; }

    // Dropped when the channel is closed.
    void enqueue(std::shared_ptr<const std::string> frame);
    // Closes once everything queued is written, or when `limit` has passed.
    void closeWhenWritten(std::chrono::milliseconds limit);
    void close();
    // Writes the queued frames until the channel closes; a failed write closes it.
    boost::asio::awaitable<void> writeLoop();

private:
    void release(size_t bytes);

    boost::asio::ip::tcp::socket socket_;
    boost::asio::steady_timer wake_;
    boost::asio::steady_timer drainDeadline_;
    std::function<void(size_t)> released_;
    std::deque<std::shared_ptr<const std::string>> queue_;
    size_t queuedBytes_ = 0;
    bool draining_ = false;
    bool closed_ = false;
};

} // namespace orvex::corvid::detail
