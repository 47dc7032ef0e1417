/*
 * Queues frames and lets a single writeLoop coroutine send them, sleeping on a timer while there
 * is nothing to do. enqueue and closeWhenWritten wake it by cancelling that timer. Each frame's
 * bytes stay in queuedBytes_ until it is written or the channel closes, and are then reported
 * through released_ once.
 */
#include "FrameChannel.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace orvex::corvid::detail {

namespace asio = boost::asio;
using asio::ip::tcp;

FrameChannel::FrameChannel(tcp::socket socket, std::function<void(size_t)> released)
    : socket_(std::move(socket))
    , wake_(socket_.get_executor())
    , drainDeadline_(socket_.get_executor())
    , released_(std::move(released)) {
    // Never expires by itself: the timer serves as a signal, and cancelling it resumes the waiting
    // writeLoop.
    wake_.expires_at(asio::steady_timer::time_point::max());
}

void FrameChannel::enqueue(std::shared_ptr<const std::string> frame) {
    if (closed_) {
        release(frame->size());
        return;
    }
    queuedBytes_ += frame->size();
    queue_.push_back(std::move(frame));
    wake_.cancel();
}

void FrameChannel::closeWhenWritten(std::chrono::milliseconds limit) {
    if (closed_ || draining_) {
        return;
    }
    draining_ = true;
    wake_.cancel();
    drainDeadline_.expires_after(limit);
    drainDeadline_.async_wait([this](boost::system::error_code ec) {
        // close cancels this wait, which then arrives with an error and does nothing.
        if (!ec) {
            close();
        }
    });
}

void FrameChannel::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    wake_.cancel();
    drainDeadline_.cancel();
    queue_.clear();
    // Includes the frame being written, which is still at the front of the queue.
    release(queuedBytes_);
    queuedBytes_ = 0;
}

void FrameChannel::release(size_t bytes) {
    if (released_ && bytes > 0) {
        released_(bytes);
    }
}

asio::awaitable<void> FrameChannel::writeLoop() {
    while (!closed_) {
        if (queue_.empty()) {
            // Looked at only with an empty queue, so frames queued before the drain go out first.
            if (draining_) {
                close();
                break;
            }
            boost::system::error_code ec;
            co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        // The frame stays alive through the write even when a close empties the queue meanwhile.
        const std::shared_ptr<const std::string> frame = queue_.front();
        boost::system::error_code ec;
        co_await asio::async_write(socket_, asio::buffer(*frame),
                                   asio::redirect_error(asio::use_awaitable, ec));
        // After a close during the write, the queue is empty and its bytes are released; going on
        // would pop from an empty queue and count the frame twice.
        if (ec || closed_) {
            close();
            break;
        }
        queue_.pop_front();
        queuedBytes_ -= frame->size();
        release(frame->size());
    }
}

} // namespace orvex::corvid::detail
