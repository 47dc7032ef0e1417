/*
 * Keeps one process connected to the local broker and passes messages both ways. An I/O thread
 * runs the connect, handshake and read loop and is the one that uses the session while it runs;
 * other threads reach it through post(). Send() encodes on the caller's thread and posts the
 * frame, while arriving messages and local copies go into one queue that a second thread hands to
 * the listeners. The static functions at the end share one process-wide state: SetConfig stores
 * the settings, GetInstance builds and starts the dispatcher from them, and the last
 * ReleaseInstance stops it.
 */
#include "Dispatcher.h"

#include "FrameChannel.h"
#include "Process.h"
#include "SharedInstance.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>

namespace orvex::corvid::detail {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using api5::CorvidMessageErrorCode;

namespace {

constexpr auto kHandshakeTimeout = 2000ms;
// run() doubles the wait after each failed attempt up to the longest: 10, 20, 40, 80, 160, then
// 200 ms.
constexpr auto kFirstRetryDelay = 10ms;
constexpr auto kLongestRetryDelay = 200ms;
// A broker that was started but has not written its address yet is given this long before another start.
constexpr auto kBrokerStartInterval = 2000ms;
// Four payloads of the largest size, 64 MiB, counted in encoded frames over all sending threads.
constexpr size_t kMaxQueuedBytes = 4 * size_t{api5::kCorvidMaxPayloadSize};
constexpr auto kDrainTimeout = 1000ms;
// The broker's reason for a refusal is one line of text.
constexpr uint32_t kMaxRefusalSize = 1024;

// Any object of this library tells where the library lies, and the broker program lies beside it.
const char kModuleAnchor = 0;

// GetType writes no terminating NUL, so the string is given its full size first.
std::string typeOf(const api5::CorvidMessage& message) {
    std::string type(message.GetTypeSize(), '\0');
    message.GetType(type.data());
    return type;
}

// Keeps the channel alive for as long as it writes.
asio::awaitable<void> writeAll(std::shared_ptr<FrameChannel> channel) {
    co_await channel->writeLoop();
}

} // namespace

DispatcherImpl::DispatcherImpl(DispatcherSettings settings)
    : settings_(std::move(settings)) {}

DispatcherImpl::~DispatcherImpl() {
    stop();
}

// Runs the task on the I/O thread, or returns false before start() and once stop() has dropped
// io_. The mutex covers just the check and the hand-over; the task itself may use io_ without it,
// because stop() joins the I/O thread before it resets io_.
template <typename Task>
bool DispatcherImpl::post(Task&& task) {
    std::lock_guard lock(ioMutex_);
    if (!io_) {
        return false;
    }
    asio::post(io_->context, std::forward<Task>(task));
    return true;
}

void DispatcherImpl::start() {
    io_ = std::make_unique<Io>();
    // Without this work guard the context's run() could return as soon as nothing is pending;
    // stop() drops it to let the thread finish.
    work_.emplace(io_->context.get_executor());
    asio::co_spawn(io_->context, run(), asio::detached);
    ioThread_ = std::thread([this] { io_->context.run(); });
    deliveryThread_ = std::thread([this] { deliverLoop(); });
}

// Shuts down in a fixed order: wake and close the session on the I/O thread, join that thread,
// drop the session before the context its socket belongs to, then end delivery. Messages still
// waiting for listeners are discarded. The exchange lets the first caller do the work; a later
// call, such as the destructor's after ReleaseInstance, returns at once.
void DispatcherImpl::stop() {
    if (stopping_.exchange(true)) {
        return;
    }
    post([this] {
        io_->retryTimer.cancel();
        if (session_ && ready_) {
            // What was sent before the release still goes out, unless the broker does not take it in time.
            session_->closeWhenWritten(kDrainTimeout);
        } else if (session_) {
            session_->close();
        }
    });
    // With the guard gone, the I/O thread ends when run(), the writer and the pending handlers
    // have finished, so the join below may last as long as the drain.
    work_.reset();
    if (ioThread_.joinable()) {
        ioThread_.join();
    }
    // A stopped dispatcher is kept for the process's life (see SharedInstance): none of its I/O may stay
    // behind.
    session_.reset();
    {
        std::lock_guard lock(ioMutex_);
        io_.reset();
    }
    {
        std::lock_guard lock(deliveryMutex_);
        deliveryStopping_ = true;
        deliveries_.clear();
    }
    deliveryWake_.notify_all();
    if (deliveryThread_.joinable()) {
        if (deliveryThread_.get_id() == std::this_thread::get_id()) {
            deliveryThread_.detach(); // released from within a listener: the loop ends when it returns
        } else {
            deliveryThread_.join();
        }
    }
}

// The connection loop for the dispatcher's whole life. Each round reads the broker's address
// afresh, since a new broker may have written another one, and serves it until the session ends. A
// missing address counts as unreachable, and that outcome alone may start a broker.
asio::awaitable<void> DispatcherImpl::run() {
    auto delay = kFirstRetryDelay;
    while (!stopping_) {
        Session session = Session::Unreachable;
        if (std::optional<BrokerAddress> address = readBrokerAddress(settings_.home)) {
            session = co_await serveBroker(*address);
            if (session == Session::Ended) {
                delay = kFirstRetryDelay; // lost a working broker: look for its successor at once
                continue;
            }
        }
        if (stopping_) {
            break;
        }
        // A broker that refuses runs: the end point is tried again until its holder has gone.
        if (session == Session::Unreachable && startBrokerIfDue()) {
            delay = kFirstRetryDelay; // the new broker writes its address soon
        }
        // Nothing suspends between the stopping_ check and this wait, so the cancel that stop()
        // posts after setting the flag cannot slip in between and be lost. A cancelled wait just
        // reports through ec, and the loop goes on at once.
        io_->retryTimer.expires_after(delay);
        boost::system::error_code ec;
        co_await io_->retryTimer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        delay = std::min<std::chrono::milliseconds>(delay * 2, kLongestRetryDelay);
    }
}

// Serves one connection from connect to loss. Refused means the broker answered but declined this
// end point, Unreachable that no handshake was completed, and Ended that a welcome came and the
// session is over, or that stop() cut it short. Each path out closes the channel and clears
// session_, so tasks posted later find no session.
asio::awaitable<DispatcherImpl::Session> DispatcherImpl::serveBroker(const BrokerAddress& address) {
    auto session = std::make_shared<FrameChannel>(tcp::socket(io_->context),
                                                  [this](size_t bytes) { queuedBytes_ -= bytes; });
    session_ = session; // from now on stop() can close it
    // One deadline covers connect, hello and reply together. Closing the channel makes the pending
    // operation fail, which lands in the catch below as Unreachable. The handler holds its own
    // reference, so the channel outlives the wait.
    asio::steady_timer deadline(io_->context, kHandshakeTimeout);
    deadline.async_wait([session](boost::system::error_code ec) {
        if (!ec) {
            session->close();
        }
    });
    try {
        co_await session->socket().async_connect(
            tcp::endpoint(asio::ip::address_v4::loopback(), address.port), asio::use_awaitable);
        session->socket().set_option(tcp::no_delay(true));
        Hello hello;
        hello.role = Role::Dispatcher;
        hello.secret = address.secret;
        hello.name = settings_.appId;
        hello.appVersion = settings_.appVersion;
        hello.processId = currentProcessId();
        const std::string frame = encodeFrame(FrameKind::Hello, encodeHello(hello));
        co_await asio::async_write(session->socket(), asio::buffer(frame), asio::use_awaitable);
        const Frame welcome = co_await readFrame(session->socket(), kMaxRefusalSize);
        if (welcome.kind == FrameKind::Refused) {
            // Retries come as often as every 200 ms, so a reason is printed when it differs from
            // the last one; a welcome clears the memory.
            if (welcome.body != refusal_) {
                std::fprintf(stderr, "Corvid messaging: the broker refused end point \"%s\": %s\n",
                             settings_.appId.c_str(), welcome.body.c_str());
                refusal_ = welcome.body;
            }
            // Lets Send() answer that the end point is in use instead of not connected, until an
            // attempt ends in another way.
            refused_ = true;
            session->close();
            session_.reset();
            co_return Session::Refused;
        }
        if (welcome.kind != FrameKind::Welcome) {
            throw boost::system::system_error(asio::error::access_denied);
        }
    } catch (const std::exception&) {
        refused_ = false;
        session->close();
        session_.reset();
        co_return Session::Unreachable;
    }
    deadline.cancel();
    // The deadline or stop() may have closed the channel after the reply was read but before this
    // coroutine resumed.
    if (stopping_ || session->closed()) {
        session->close();
        session_.reset();
        co_return Session::Ended;
    }
    refused_ = false;
    refusal_.clear();
    ready_ = true;
    // Writing runs as its own coroutine, so the read loop below can wait for frames without
    // holding up what is sent.
    asio::co_spawn(io_->context, writeAll(session), asio::detached);
    try {
        while (!session->closed()) {
            const Frame frame = co_await readFrame(session->socket(), maxFrameBodySize());
            std::optional<WireMessage> message =
                frame.kind == FrameKind::Deliver ? decodeDeliver(frame.body) : std::nullopt;
            if (!message) {
                break; // not a broker that speaks our protocol
            }
            const api5::EndPoint source(message->sourceName.c_str(), message->sourceProcessId);
            if (message->suite) {
                auto suite = std::make_unique<api5::SuiteMessage>(message->type.c_str());
                suite->SetSource(source);
                suite->SetPayload(message->payload.c_str());
                deliver(std::move(suite), false);
            } else {
                deliver(std::make_unique<api5::CorvidMessage>(message->type.c_str()), false);
            }
        }
    } catch (const std::exception&) {
    }
    // Cleared first, so new sends are turned away. Frames already posted find session_ empty and
    // return their bytes.
    ready_ = false;
    session->close();
    session_.reset();
    co_return Session::Ended;
}

bool DispatcherImpl::startBrokerIfDue() {
    const auto now = std::chrono::steady_clock::now();
    if (lastBrokerStart_ != std::chrono::steady_clock::time_point{} &&
        now - lastBrokerStart_ < kBrokerStartInterval) {
        return false;
    }
    // Noted before the attempt, so a start that fails also waits out the interval: after a try at
    // 0 s, one at 1.5 s is skipped and one at 2 s goes ahead.
    lastBrokerStart_ = now;
    const std::filesystem::path broker = moduleFolder(&kModuleAnchor) / programFileName("OrvexIPCBroker");
    std::string error;
    // The home is passed on so that the broker works in the same folder where this dispatcher
    // looks for its address.
    if (!startDetached(broker, {}, {{api5::kCorvidMessagingHomeVariable, utf8FromPath(settings_.home)}},
                       &error)) {
        std::fprintf(stderr, "Corvid messaging: cannot start the broker: %s\n", error.c_str());
        return false;
    }
    return true;
}

// Checks the message before the connection, so a bad type or size is reported even while
// disconnected. Success means that the frame was handed to the I/O thread, not that it was
// written.
int32_t DispatcherImpl::Send(const api5::CorvidMessage& message) {
    WireMessage wire;
    wire.type = typeOf(message);
    const auto* suite = dynamic_cast<const api5::SuiteMessage*>(&message);
    if (suite) {
        wire.suite = true;
        wire.payload.resize(suite->GetPayloadSize());
        suite->GetPayload(wire.payload.data());
    }
    if (wire.type.empty()) {
        return api5::kCorvidMessageInvalidArgument;
    }
    if (wire.type.size() > api5::kCorvidMaxTypeSize || wire.payload.size() > api5::kCorvidMaxPayloadSize) {
        return api5::kCorvidMessagePayloadTooLarge;
    }
    if (!ready_ || stopping_) {
        return refused_ && !stopping_ ? api5::kCorvidMessageEndpointInUse : api5::kCorvidMessageNotConnected;
    }
    auto frame = std::make_shared<const std::string>(encodeFrame(FrameKind::Send, encodeSend(wire)));
    const size_t size = frame->size();
    // Adding before comparing makes the reservation one atomic step for concurrent senders. With
    // 60 MiB waiting, a 5 MiB frame makes 65, which is over 64, so it is taken back and refused.
    if (queuedBytes_.fetch_add(size) + size > kMaxQueuedBytes) {
        queuedBytes_ -= size;
        return api5::kCorvidMessageQueueFull;
    }
    if (!post([this, frame]() mutable {
            if (session_) {
                session_->enqueue(std::move(frame));
            } else {
                // The session ended between the ready check and this task; the frame is dropped
                // and its reservation returned.
                queuedBytes_ -= frame->size();
            }
        })) {
        queuedBytes_ -= size;
        return api5::kCorvidMessageNotConnected;
    }
    // The count is read without listenersMutex_, which the delivery thread holds during listener
    // calls, so a slow listener does not block senders. At zero the copy is saved.
    if (localListenerCount_ > 0) {
        if (suite) {
            auto copy = std::make_unique<api5::SuiteMessage>(*suite);
            copy->SetSource(GetEndPoint());
            deliver(std::move(copy), true);
        } else {
            deliver(std::make_unique<api5::CorvidMessage>(message), true);
        }
    }
    return api5::kCorvidMessageNoError;
}

void DispatcherImpl::deliver(std::unique_ptr<api5::CorvidMessage> message, bool local) {
    {
        std::lock_guard lock(deliveryMutex_);
        if (deliveryStopping_) {
            return;
        }
        deliveries_.push_back({std::move(message), local});
    }
    deliveryWake_.notify_one();
}

void DispatcherImpl::deliverLoop() {
    for (;;) {
        Delivery delivery;
        {
            std::unique_lock lock(deliveryMutex_);
            deliveryWake_.wait(lock, [this] { return deliveryStopping_ || !deliveries_.empty(); });
            // Tested before the queue, so stopping wins over messages that still wait.
            if (deliveryStopping_) {
                return;
            }
            delivery = std::move(deliveries_.front());
            deliveries_.pop_front();
        }
        // deliveryMutex_ is already released here, so a listener may call Send(). This lock stays
        // held through the calls, which makes a removal on another thread wait; a listener that
        // removes itself locks it again on this thread, so the mutex must allow that.
        std::lock_guard lock(listenersMutex_);
        const std::vector<api5::ICorvidMessageListener*>& set = delivery.local ? localListeners_ : listeners_;
        // The loop walks a copy because a call may change the live set, while the check below
        // looks at the live one. With A, B and C, if A removes B, then B is skipped and C is still
        // called; a listener added meanwhile starts with the next message.
        const std::vector<api5::ICorvidMessageListener*> snapshot = set;
        for (api5::ICorvidMessageListener* listener : snapshot) {
            // A listener may have removed another one (or itself) in the meantime.
            if (std::find(set.begin(), set.end(), listener) == set.end()) {
                continue;
            }
            // A throwing listener must not end the delivery to the others.
            try {
                listener->OnMessage(*delivery.message);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Corvid messaging: a listener threw: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "Corvid messaging: a listener threw\n");
            }
        }
    }
}

namespace {

CorvidMessageErrorCode addTo(std::vector<api5::ICorvidMessageListener*>& set,
                             api5::ICorvidMessageListener* listener) {
    if (!listener) {
        return api5::kCorvidMessageInvalidArgument;
    }
    // Adding a listener twice succeeds and keeps one entry, so it hears each message once and one
    // removal is enough.
    if (std::find(set.begin(), set.end(), listener) == set.end()) {
        set.push_back(listener);
    }
    return api5::kCorvidMessageNoError;
}

CorvidMessageErrorCode removeFrom(std::vector<api5::ICorvidMessageListener*>& set,
                                  api5::ICorvidMessageListener* listener) {
    if (!listener) {
        return api5::kCorvidMessageInvalidArgument;
    }
    // Removing a listener that is not in the set is a success too, which lets forgetListener() try
    // both sets blindly.
    set.erase(std::remove(set.begin(), set.end(), listener), set.end());
    return api5::kCorvidMessageNoError;
}

} // namespace

CorvidMessageErrorCode DispatcherImpl::AddListener(api5::ICorvidMessageListener* listener) {
    std::lock_guard lock(listenersMutex_);
    return addTo(listeners_, listener);
}

CorvidMessageErrorCode DispatcherImpl::RemoveListener(api5::ICorvidMessageListener* listener) {
    std::lock_guard lock(listenersMutex_);
    return removeFrom(listeners_, listener);
}

CorvidMessageErrorCode DispatcherImpl::AddLocalListener(api5::ICorvidMessageListener* listener) {
    std::lock_guard lock(listenersMutex_);
    const CorvidMessageErrorCode result = addTo(localListeners_, listener);
    // Updated under the lock along with the set, so that Send() sees whether a local copy is
    // needed.
    localListenerCount_ = localListeners_.size();
    return result;
}

CorvidMessageErrorCode DispatcherImpl::RemoveLocalListener(api5::ICorvidMessageListener* listener) {
    std::lock_guard lock(listenersMutex_);
    const CorvidMessageErrorCode result = removeFrom(localListeners_, listener);
    localListenerCount_ = localListeners_.size();
    return result;
}

CorvidMessageErrorCode DispatcherImpl::Reconnect() {
    if (stopping_) {
        return api5::kCorvidMessageNoInstance;
    }
    // Has an effect just while run() is waiting between attempts; a session or handshake in
    // progress is left alone.
    post([this] { io_->retryTimer.cancel(); });
    return api5::kCorvidMessageNoError;
}

bool DispatcherImpl::IsConnected() const {
    return ready_;
}

api5::EndPoint DispatcherImpl::GetEndPoint() const {
    return api5::EndPoint(settings_.appId.c_str(), currentProcessId());
}

bool DispatcherImpl::IsReady() const {
    return ready_;
}

// The process state is never destroyed: threads of the host may still call in while the process exits.
namespace {

struct ProcessState {
    SharedInstance<DispatcherImpl> dispatcher;
    std::mutex configurationMutex;
    std::optional<DispatcherSettings> configuration;
};

ProcessState& processState() {
    static ProcessState* state = new ProcessState;
    return *state;
}

} // namespace

void forgetListener(api5::ICorvidMessageListener* listener) {
    if (DispatcherImpl* instance = processState().dispatcher.live()) {
        instance->RemoveListener(listener);
        instance->RemoveLocalListener(listener);
    }
}

} // namespace orvex::corvid::detail

namespace orvex::corvid::api5 {

using detail::processState;

CorvidMessageErrorCode ICorvidMessageDispatcher::SetConfig(const char* appId, const char* appVersion) {
    if (!appId || !*appId) {
        return kCorvidMessageInvalidArgument;
    }
    detail::ProcessState& state = processState();
    if (state.dispatcher.live()) {
        return kCorvidMessageAlreadyConfigured;
    }
    std::lock_guard lock(state.configurationMutex);
    // Until a dispatcher exists, a later call replaces the earlier settings. The home stays empty
    // here and is filled in by GetInstance.
    state.configuration = detail::DispatcherSettings{appId, appVersion ? appVersion : "", {}};
    return kCorvidMessageNoError;
}

CorvidMessageErrorCode ICorvidMessageDispatcher::GetInstance(ICorvidMessageDispatcher** instance) {
    if (!instance) {
        return kCorvidMessageInvalidArgument;
    }
    detail::ProcessState& state = processState();
    // Changed just inside the factory below, so a call that is given an existing dispatcher
    // reports no error.
    CorvidMessageErrorCode result = kCorvidMessageNoError;
    *instance = state.dispatcher.acquire([&]() -> std::unique_ptr<detail::DispatcherImpl> {
        std::optional<detail::DispatcherSettings> settings;
        {
            std::lock_guard lock(state.configurationMutex);
            // Copied out so that the configuration lock is not held while the home is prepared and
            // the threads start.
            settings = state.configuration;
        }
        if (!settings) {
            result = kCorvidMessageNotConfigured;
            return nullptr;
        }
        std::string error;
        std::optional<std::filesystem::path> home = detail::messagingHome(&error);
        if (!home) {
            std::fprintf(stderr, "Corvid messaging: %s\n", error.c_str());
            result = kCorvidMessageHomeUnavailable;
            return nullptr;
        }
        settings->home = std::move(*home);
        auto created = std::make_unique<detail::DispatcherImpl>(std::move(*settings));
        created->start();
        return created;
    });
    return result;
}

CorvidMessageErrorCode ICorvidMessageDispatcher::ReleaseInstance() {
    detail::DispatcherImpl* last = nullptr;
    switch (processState().dispatcher.release(&last)) {
    case detail::SharedInstance<detail::DispatcherImpl>::Release::NoInstance:
        return kCorvidMessageNoInstance;
    case detail::SharedInstance<detail::DispatcherImpl>::Release::Last:
        // Blocks the caller until the I/O thread has ended, which includes the drain of up to a
        // second for frames not yet written.
        last->stop();
        break;
    case detail::SharedInstance<detail::DispatcherImpl>::Release::StillShared:
        break;
    }
    return kCorvidMessageNoError;
}

} // namespace orvex::corvid::api5
