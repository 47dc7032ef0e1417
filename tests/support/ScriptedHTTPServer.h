#pragma once

// A server on 127.0.0.1 that answers each request with raw bytes chosen by its path, framing faults
// and all, which a well-behaved server cannot send. After its bytes a reply either closes the
// connection or sends its trickle piece again every few milliseconds until the server stops or the
// client goes. A path without a script is answered with a 404 and the connection closed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Asio leans on <utility> without including it.
#include <boost/asio.hpp>

namespace OrvexMoxTest {

class ScriptedHTTPServer {
public:
    struct Reply {
        std::string bytes;
        // Sent again and again after the bytes when not empty.
        std::string trickle;
    };

    using Replies = std::map<std::string, Reply>;

    explicit ScriptedHTTPServer(Replies replies)
        : mReplies(std::move(replies))
        , mAcceptor(mContext) {
        using boost::asio::ip::tcp;
        const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
        mAcceptor.open(endpoint.protocol());
        mAcceptor.bind(endpoint);
        mAcceptor.listen();
        mPort = mAcceptor.local_endpoint().port();
        mAcceptThread = std::thread([this] { acceptAll(); });
    }

    ~ScriptedHTTPServer() {
        mStopping = true;
        // A connection of its own wakes the blocking accept.
        boost::system::error_code ignored;
        boost::asio::io_context wake;
        boost::asio::ip::tcp::socket socket(wake);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), mPort}, ignored);
        mAcceptThread.join();
        for (std::thread& thread : mConnectionThreads) {
            thread.join();
        }
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(mPort) + path;
    }
    uint16_t port() const { return mPort; }

    // The request targets in the order they came.
    std::vector<std::string> targets() const {
        std::lock_guard lock(mMutex);
        return mTargets;
    }

private:
    void acceptAll() {
        while (!mStopping) {
            auto socket = std::make_shared<boost::asio::ip::tcp::socket>(mContext);
            boost::system::error_code error;
            mAcceptor.accept(*socket, error);
            if (error || mStopping) {
                return;
            }
            mConnectionThreads.emplace_back([this, socket] { serve(*socket); });
        }
    }

    void serve(boost::asio::ip::tcp::socket& socket) {
        boost::system::error_code error;
        std::string head;
        char piece[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const std::size_t count = socket.read_some(boost::asio::buffer(piece), error);
            if (error) {
                return;
            }
            head.append(piece, count);
        }
        const std::size_t start = head.find(' ') + 1;
        const std::string target = head.substr(start, head.find(' ', start) - start);
        {
            std::lock_guard lock(mMutex);
            mTargets.push_back(target);
        }
        const auto found = mReplies.find(target.substr(0, target.find('?')));
        const Reply reply =
            found == mReplies.end()
                ? Reply{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"}
                : found->second;
        boost::asio::write(socket, boost::asio::buffer(reply.bytes), error);
        while (!reply.trickle.empty() && !error && !mStopping) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            boost::asio::write(socket, boost::asio::buffer(reply.trickle), error);
        }
        socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
        socket.close(error);
    }

    const Replies mReplies;
    boost::asio::io_context mContext;
    boost::asio::ip::tcp::acceptor mAcceptor;
    uint16_t mPort = 0;
    std::atomic<bool> mStopping{false};
    std::thread mAcceptThread;
    // The accept thread alone adds to it; the destructor reads it once that thread has ended.
    std::vector<std::thread> mConnectionThreads;
    mutable std::mutex mMutex;
    std::vector<std::string> mTargets;
};

} // namespace OrvexMoxTest
