/*
 * Connects the process to the messaging and control libraries, sends messages, and hands arriving
 * ones to one delegate. Connecting obtains both instances, registers this object as a listener and
 * then polls until the dispatcher is ready, either blocking or on timers. Arriving messages come
 * in through OnMessage, are copied into strings and passed on with their sender. _mutex guards the
 * pointers and the generation number, _registrationMutex the adding and removing of the listener;
 * where both are needed, _registrationMutex is taken first. Calls work on their own shared hold of
 * an instance, so a shut-down meanwhile cannot release it under them.
 */
#include "ipc/InterProcessCommunicationAndControlImpl.h"

#include <OrvexMox/Logging.h>
#include <chrono>
#include <corvid/CorvidControl.h>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

namespace orvexLumoLib {

namespace corvid = orvex::corvid::api5;

namespace {

constexpr char kLogDomain[] = "orvexLumoLib.ipc";

} // namespace

InterProcessControlMessageDelegate::~InterProcessControlMessageDelegate() = default;
InterProcessCommunicationAndControl::~InterProcessCommunicationAndControl() = default;

// The object has to be owned by a shared_ptr: the timers of initializeThen reach it through
// weak_from_this.
std::shared_ptr<InterProcessCommunicationAndControl> createInterProcessCommunicationAndControl() {
    return std::make_shared<InterProcessCommunicationAndControlImpl>();
}

// Not copyable, so that one GetInstance is matched by one ReleaseInstance. The release runs on
// whichever thread drops the last hold.
class InterProcessCommunicationAndControlImpl::Dispatcher {
public:
    explicit Dispatcher(corvid::ICorvidMessageDispatcher* obtained)
        : instance(obtained) {}
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    ~Dispatcher() { corvid::ICorvidMessageDispatcher::ReleaseInstance(); }

    corvid::ICorvidMessageDispatcher* const instance;
};

class InterProcessCommunicationAndControlImpl::Controller {
public:
    explicit Controller(corvid::ICorvidController* obtained)
        : instance(obtained) {}
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;
    ~Controller() { corvid::ICorvidController::ReleaseInstance(); }

    corvid::ICorvidController* const instance;
};

namespace {

// The messaging copies texts without their terminating NUL; a text is read up to its first NUL.
template <class Size, class Copy>
std::string copiedText(Size size, Copy copy) {
    // One byte more than the text keeps the buffer terminated: "LIBS" has size 4, the buffer 5,
    // the result 4 characters. Four bytes with a NUL in third place give a text of 2.
    std::string buffer(static_cast<size_t>(size) + 1, '\0');
    copy(buffer.data());
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

} // namespace

InterProcessCommunicationAndControlImpl::InterProcessCommunicationAndControlImpl(int readinessChecks)
    : _readinessChecks(readinessChecks) {}

// The two holds are declared after the registration lock, so they are given back before it opens,
// and only once the listener is removed.
InterProcessCommunicationAndControlImpl::~InterProcessCommunicationAndControlImpl() {
    std::lock_guard registration(_registrationMutex);
    std::shared_ptr<Dispatcher> dispatcher;
    std::shared_ptr<Controller> controller;
    {
        std::lock_guard lock(_mutex);
        dispatcher = std::move(_dispatcher);
        controller = std::move(_controller);
    }
    stopListening();
}

// The process has one dispatcher, and this object is one listener on it however often it obtains the
// dispatcher: a hold that outlives its shut-down must not remove what a later initialise registered.
void InterProcessCommunicationAndControlImpl::listen(const std::shared_ptr<Dispatcher>& dispatcher) {
    // Both sets: the messages of other processes, and those that this process sends.
    dispatcher->instance->AddListener(this);
    dispatcher->instance->AddLocalListener(this);
    _listeningTo = dispatcher;
}

// Moving _listeningTo out leaves it empty, so a second call does nothing. The local hold keeps the
// dispatcher alive until both removals are done.
void InterProcessCommunicationAndControlImpl::stopListening() {
    if (const std::shared_ptr<Dispatcher> dispatcher = std::move(_listeningTo)) {
        dispatcher->instance->RemoveListener(this);
        dispatcher->instance->RemoveLocalListener(this);
    }
}

// Blocks the calling thread while it waits. The first argument is not used.
bool InterProcessCommunicationAndControlImpl::initialize(const std::string&, const std::string& appId,
                                                         const std::string& appVersion) {
    const std::optional<uint64_t> generation = connect(appId, appVersion);
    if (!generation) {
        return false;
    }
    if (waitForReadiness(*generation)) {
        return true;
    }
    // Does nothing when the wait ended because of a shut-down, since the generation has then moved
    // on.
    release(*generation);
    return false;
}

void InterProcessCommunicationAndControlImpl::initializeThen(const std::string&, const std::string& appId,
                                                             const std::string& appVersion,
                                                             _orvexLumoLib::DelayedActions& delays,
                                                             std::function<void(bool ready)> done) {
    const std::optional<uint64_t> generation = connect(appId, appVersion);
    if (!generation) {
        done(false);
        return;
    }
    checkReadinessLater(*generation, 1, delays, std::move(done));
}

// Leaves both instances held or neither. A call while they are already held obtains nothing, adds
// no second listener and returns the current generation.
std::optional<uint64_t> InterProcessCommunicationAndControlImpl::connect(const std::string& appId,
                                                                         const std::string& appVersion) {
    std::unique_lock registration(_registrationMutex);
    uint64_t generation = 0;
    std::shared_ptr<Dispatcher> obtained;
    // Given back outside the mutex (see shutdown) when the other instance cannot be had.
    std::shared_ptr<Dispatcher> unusedDispatcher;
    std::shared_ptr<Controller> unusedController;
    bool usable = true;
    {
        std::lock_guard lock(_mutex);
        if (!_dispatcher) {
            // The configuration is set before the instance is first asked for; when a dispatcher
            // is already held, the new id and version are ignored.
            corvid::ICorvidMessageDispatcher::SetConfig(appId.c_str(), appVersion.c_str());
            corvid::ICorvidMessageDispatcher* instance = nullptr;
            corvid::ICorvidMessageDispatcher::GetInstance(&instance);
            if (instance) {
                _dispatcher = obtained = std::make_shared<Dispatcher>(instance);
            }
        }
        if (!_controller) {
            corvid::ICorvidController* instance = nullptr;
            corvid::ICorvidController::GetInstance(&instance);
            if (instance) {
                _controller = std::make_shared<Controller>(instance);
            }
        }
        if (!_dispatcher || !_controller) {
            usable = false;
            unusedDispatcher = std::move(_dispatcher);
            unusedController = std::move(_controller);
            obtained.reset();
            // Waits that began under the old number now read Gone.
            ++_generation;
        }
        generation = _generation;
    }
    if (!usable) {
        stopListening();
        return std::nullopt;
    }
    // Only a newly obtained dispatcher needs the listener. _mutex is free again here, so a message
    // delivered as soon as the listener is added can look up the delegate.
    if (obtained) {
        listen(obtained);
        obtained.reset();
    }
    return generation;
}

InterProcessCommunicationAndControlImpl::Readiness
InterProcessCommunicationAndControlImpl::readiness(uint64_t generation) const {
    std::shared_ptr<Dispatcher> current;
    {
        std::lock_guard lock(_mutex);
        // Shut down meanwhile: what a later initialise holds is not this wait's.
        if (_generation != generation || !_dispatcher) {
            return Readiness::Gone;
        }
        current = _dispatcher;
    }
    // Asked without the mutex; the copied hold keeps the instance valid if a shut-down comes in
    // between.
    return current->instance->IsReady() ? Readiness::Ready : Readiness::NotYet;
}

// The pauses grow by 2 ms: check 1 is followed by 2 ms, check 50 by 100 ms.
std::chrono::milliseconds InterProcessCommunicationAndControlImpl::pauseAfterCheck(int check) {
    return std::chrono::milliseconds(2 * check);
}

// With 100 checks the sleeps add up to 2 + 4 + ... + 200 = 10100 ms, which bounds the wait apart
// from the time the checks take. The mutex is not held while sleeping, so a shutdown can get in
// and end the wait at the next check.
bool InterProcessCommunicationAndControlImpl::waitForReadiness(uint64_t generation) {
    for (int check = 1; check <= _readinessChecks; ++check) {
        const Readiness now = readiness(generation);
        if (now != Readiness::NotYet) {
            return now == Readiness::Ready;
        }
        std::this_thread::sleep_for(pauseAfterCheck(check));
    }
    return false;
}

// Makes one check and, if the dispatcher is not ready, posts the next one with a higher number. At
// least one check is made, even with a limit of 0.
void InterProcessCommunicationAndControlImpl::checkReadinessLater(uint64_t generation, int check,
                                                                  _orvexLumoLib::DelayedActions& delays,
                                                                  std::function<void(bool ready)> done) {
    const Readiness now = readiness(generation);
    if (now != Readiness::NotYet) {
        done(now == Readiness::Ready);
        return;
    }
    // No pause follows the last check: 100 checks wait 2 + 4 + ... + 198 = 9900 ms.
    if (check >= _readinessChecks) {
        release(generation);
        done(false);
        return;
    }
    // The weak pointer lets the object be destroyed while a timer is pending; `done` then hears
    // false. `delays` is captured by reference and has to outlive the timers posted on it.
    delays.post(pauseAfterCheck(check), [self = weak_from_this(), generation, check, &delays, done] {
        if (const auto facade = self.lock()) {
            facade->checkReadinessLater(generation, check + 1, delays, done);
        } else {
            done(false);
        }
    });
}

void InterProcessCommunicationAndControlImpl::shutdown() {
    release(std::nullopt);
}

// Suppose one initialise waits under generation 0, a shutdown raises it to 1 and a second
// initialise obtains the messaging under 1. When the first gives up, its release of 0 finds 1 and
// leaves the second's holds alone. An empty argument releases unconditionally.
void InterProcessCommunicationAndControlImpl::release(std::optional<uint64_t> onlyGeneration) {
    std::lock_guard registration(_registrationMutex);
    std::shared_ptr<Dispatcher> dispatcher;
    std::shared_ptr<Controller> controller;
    std::shared_ptr<InterProcessControlMessageDelegate> delegate;
    {
        std::lock_guard lock(_mutex);
        if (onlyGeneration && *onlyGeneration != _generation) {
            return;
        }
        ++_generation;
        dispatcher = std::move(_dispatcher);
        controller = std::move(_controller);
        // The delegate goes as well, so it has to be set again for messages that arrive after a
        // later initialise.
        delegate = std::move(_delegate);
    }
    // Outside the mutex: removing the listener waits for a delivery in progress, which takes the
    // mutex to find the delegate. A call still in progress releases its own hold.
    stopListening();
    dispatcher.reset();
    controller.reset();
    delegate.reset();
}

// Here and in the next two methods, false can also mean that no controller is held, before
// initialise or after shut-down. Readiness of the dispatcher is not checked.
bool InterProcessCommunicationAndControlImpl::checkEndpoint(const std::string& endpointName) {
    const std::shared_ptr<Controller> current = controller();
    return current && current->instance->IsKnown(endpointName.c_str(), nullptr);
}

bool InterProcessCommunicationAndControlImpl::isEndpointRunning(const std::string& endpointName) {
    const std::shared_ptr<Controller> current = controller();
    return current && current->instance->IsRunning(endpointName.c_str(), nullptr);
}

bool InterProcessCommunicationAndControlImpl::launchEndpoint(const std::string& endpointName, bool flag,
                                                             const std::string& arguments) {
    const std::shared_ptr<Controller> current = controller();
    return current && current->instance->Launch(endpointName.c_str(), flag, arguments.c_str(), nullptr);
}

// Returns -1 without a dispatcher, otherwise the result of the library's Send. The message is
// stamped with this process's own end point as its source.
int32_t InterProcessCommunicationAndControlImpl::sendMessage(const std::string& type,
                                                             const std::string& payload) {
    const std::shared_ptr<Dispatcher> current = dispatcher();
    if (!current) {
        return -1;
    }
    const corvid::EndPoint self = current->instance->GetEndPoint();
    corvid::SuiteMessage message(type.c_str());
    message.SetSource(self);
    message.SetPayload(payload.c_str());
    return current->instance->Send(message);
}

void InterProcessCommunicationAndControlImpl::setMessageDelegate(
    const std::shared_ptr<InterProcessControlMessageDelegate>& delegate) {
    // Declared before the lock, so the old delegate is let go after the mutex is released and its
    // destructor may call back into this object. A delivery that has already copied the old
    // delegate still reaches it.
    std::shared_ptr<InterProcessControlMessageDelegate> previous;
    std::lock_guard lock(_mutex);
    previous = std::exchange(_delegate, delegate);
}

void InterProcessCommunicationAndControlImpl::OnMessage(const corvid::CorvidMessage& message) {
    onDispatcherMessage(message);
}

// Runs on the messaging library's thread. A message that arrives while no delegate is set, or
// after the dispatcher is let go, is dropped, not kept for later.
void InterProcessCommunicationAndControlImpl::onDispatcherMessage(const corvid::CorvidMessage& message) {
    std::shared_ptr<InterProcessControlMessageDelegate> delegate;
    std::shared_ptr<Dispatcher> own;
    {
        // Both copies are taken under one lock and used without it, so the delegate can send or
        // replace itself from within a message.
        std::lock_guard lock(_mutex);
        delegate = _delegate;
        own = _dispatcher;
    }
    if (!delegate || !own) {
        return;
    }
    const std::string type =
        copiedText(message.GetTypeSize(), [&](char* buffer) { message.GetType(buffer); });
    std::string payload;
    MessageSender sender;
    // A message of another kind is still delivered, with its type, an empty payload and a sender
    // left at its defaults.
    if (const auto* suite = dynamic_cast<const corvid::SuiteMessage*>(&message)) {
        if (suite->GetPayloadSize() != 0) {
            payload = copiedText(suite->GetPayloadSize(), [&](char* buffer) { suite->GetPayload(buffer); });
        }
        const corvid::EndPoint source = suite->GetSource();
        // The name whole: cut at a NUL inside it, another end point's name could read as "LIBS".
        sender.endpoint.resize(source.GetNameSize());
        source.GetName(sender.endpoint.data());
        // Local listening also brings in what this process sends; comparing process ids lets the
        // delegate tell the two apart.
        sender.thisProcess = source.GetProcessId() == own->instance->GetEndPoint().GetProcessId();
    }
    // Nothing may escape into the messaging library's delivery thread.
    try {
        delegate->onMessage(type, payload, sender);
    } catch (const std::exception& e) {
        MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR,
                "the message delegate threw on " << type << ": " << e.what());
    } catch (...) {
        MOX_LOG(kLogDomain, OrvexMox::MOX_LOG_LEVEL_ERROR, "the message delegate threw on " << type);
    }
}

// Returns a hold of the caller's own, empty while nothing is connected; callers have to test it
// before use.
std::shared_ptr<InterProcessCommunicationAndControlImpl::Dispatcher>
InterProcessCommunicationAndControlImpl::dispatcher() const {
    std::lock_guard lock(_mutex);
    return _dispatcher;
}

std::shared_ptr<InterProcessCommunicationAndControlImpl::Controller>
InterProcessCommunicationAndControlImpl::controller() const {
    std::lock_guard lock(_mutex);
    return _controller;
}

} // namespace orvexLumoLib
