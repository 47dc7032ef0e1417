#pragma once

// The process's dispatcher: one connection to the broker, kept up by an I/O thread, and a delivery
// thread that calls the listeners, so that a slow listener never holds up the connection.

#include "FrameChannel.h"
#include "Home.h"
#include "Wire.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <corvid/CorvidMessage.h>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace orvex::corvid::detail {

// Removes a listener that is being destroyed from the live dispatcher, if any.
void forgetListener(api5::ICorvidMessageListener* listener);

struct DispatcherSettings {
    std::string appId;
    std::string appVersion;
    std::filesystem::path home;
};

class DispatcherImpl final : public api5::ICorvidMessageDispatcher {
public:
    explicit DispatcherImpl(DispatcherSettings settings);
    ~DispatcherImpl();

    void start();
    // Disconnects and ends both threads; may be called from within a listener.
    void stop();

    void Reserved0() override {}
    int32_t Send(const api5::CorvidMessage& message) override;
    api5::CorvidMessageErrorCode AddListener(api5::ICorvidMessageListener* listener) override;
    api5::CorvidMessageErrorCode RemoveLocalListener(api5::ICorvidMessageListener* listener) override;
    api5::CorvidMessageErrorCode AddLocalListener(api5::ICorvidMessageListener* listener) override;
    api5::CorvidMessageErrorCode RemoveListener(api5::ICorvidMessageListener* listener) override;
    void Reserved6() override {}
    void Reserved7() override {}
    api5::CorvidMessageErrorCode Reconnect() override;
    bool IsConnected() const override;
    api5::EndPoint GetEndPoint() const override;
    bool IsReady() const override;

private:
    struct Delivery {
        std::unique_ptr<api5::CorvidMessage> message;
        bool local = false;
    };

    enum class Session {
        Unreachable, // no broker answered there
        Refused,     // the broker does not take this end point now
        Ended,       // a working connection that is over
    };

    // Runs the task on the I/O thread; false once the I/O has ended.
    template <typename Task>
    bool post(Task&& task);
    boost::asio::awaitable<void> run();
    boost::asio::awaitable<Session> serveBroker(const BrokerAddress& address);
    // True when it started one just now.
    bool startBrokerIfDue();
    void deliverLoop();
    void deliver(std::unique_ptr<api5::CorvidMessage> message, bool local);

    // What the connection holds of the system (descriptors, and on Windows a timer thread): it lives from
    // start() to stop() only, since a stopped dispatcher is kept for the process's life.
    struct Io {
        boost::asio::io_context context{1};
        boost::asio::steady_timer retryTimer{context};
    };

    const DispatcherSettings settings_;
    // Held to post to the I/O and to end it, so that a post never reaches an ended context.
    std::mutex ioMutex_;
    std::unique_ptr<Io> io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::shared_ptr<FrameChannel> session_; // I/O thread only
    std::chrono::steady_clock::time_point lastBrokerStart_{};
    std::thread ioThread_;
    std::atomic<bool> ready_{false};
    // The broker refused the last attempt: another process holds this end point's name.
    std::atomic<bool> refused_{false};
    std::string refusal_; // I/O thread only
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> queuedBytes_{0};

    // Held while listeners are called, so that a removal waits for a call in progress.
    mutable std::recursive_mutex listenersMutex_;
    std::vector<api5::ICorvidMessageListener*> listeners_;
    std::vector<api5::ICorvidMessageListener*> localListeners_;
    std::atomic<size_t> localListenerCount_{0};

    std::mutex deliveryMutex_;
    std::condition_variable deliveryWake_;
    std::list<Delivery> deliveries_; // a list holds nothing once empty, as a kept dispatcher is
    bool deliveryStopping_ = false;
    std::thread deliveryThread_;
};

} // namespace orvex::corvid::detail
