#pragma once

// The facade over the messaging library's dispatcher and the control library's controller.
//
// Thread safety: every member may be called from any thread; messages arrive on the messaging
// library's thread. One mutex guards the delegate, dispatcher and controller pointers, and it is
// released before either library or the delegate is called. A second one keeps `initialize` and
// `shutdown` apart while they add or remove the listener; the delegate must not call either of them
// from within a message while another thread may.

#include "queues/DelayedActions.h"

#include <chrono>
#include <corvid/CorvidMessage.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <orvexLumoLib/InterProcessCommunicationAndControl.h>

namespace orvexLumoLib {

class InterProcessCommunicationAndControlImpl final
    : public InterProcessCommunicationAndControl,
      public std::enable_shared_from_this<InterProcessCommunicationAndControlImpl>,
      private orvex::corvid::api5::ICorvidMessageListener {
public:
    /// Readiness is checked up to this many times, sleeping 2, 4, 6, ... ms between checks.
    static constexpr int kReadinessChecks = 100;

    explicit InterProcessCommunicationAndControlImpl(int readinessChecks = kReadinessChecks);
    /// Lets go of whatever `shutdown` has not, so that no message reaches a destroyed listener.
    ~InterProcessCommunicationAndControlImpl() override;

    bool initialize(const std::string& appName, const std::string& appId,
                    const std::string& appVersion) override;
    /// `initialize` for the SDK's own queues, which must not wait: the checks of readiness wait on
    /// timers of `delays`, and `done(ready)` runs on the calling thread when the outcome is known at
    /// once, else on a timer's thread.
    void initializeThen(const std::string& appName, const std::string& appId, const std::string& appVersion,
                        _orvexLumoLib::DelayedActions& delays, std::function<void(bool ready)> done);
    void shutdown() override;
    bool checkEndpoint(const std::string& endpointName) override;
    bool isEndpointRunning(const std::string& endpointName) override;
    bool launchEndpoint(const std::string& endpointName, bool flag, const std::string& arguments) override;
    int32_t sendMessage(const std::string& type, const std::string& payload) override;
    void setMessageDelegate(const std::shared_ptr<InterProcessControlMessageDelegate>& delegate) override;

private:
    // Each holds one GetInstance of its library and gives it back when the last user lets go, so
    // that a `shutdown` on another thread never releases an instance while a call is in progress.
    class Dispatcher;
    class Controller;

    void OnMessage(const orvex::corvid::api5::CorvidMessage& message) override;
    void onDispatcherMessage(const orvex::corvid::api5::CorvidMessage& message);
    std::shared_ptr<Dispatcher> dispatcher() const;
    std::shared_ptr<Controller> controller() const;
    // What `initialize` obtains before it waits: the generation the messaging is held under, or none
    // when it cannot be had.
    std::optional<uint64_t> connect(const std::string& appId, const std::string& appVersion);
    enum class Readiness { Ready, NotYet, Gone };
    // Gone once the messaging of this generation is shut down.
    Readiness readiness(uint64_t generation) const;
    // The pause before check `check` + 1.
    static std::chrono::milliseconds pauseAfterCheck(int check);
    // False once the messaging is shut down, or not ready within the checks.
    bool waitForReadiness(uint64_t generation);
    // Check `check` of readiness, and the next ones on timers; false releases the generation.
    void checkReadinessLater(uint64_t generation, int check, _orvexLumoLib::DelayedActions& delays,
                             std::function<void(bool ready)> done);
    // Lets go of everything held; with a generation, only while nothing has let go of it since.
    void release(std::optional<uint64_t> onlyGeneration);
    // Under _registrationMutex.
    void listen(const std::shared_ptr<Dispatcher>& dispatcher);
    void stopListening();

    const int _readinessChecks;
    std::mutex _registrationMutex;
    std::shared_ptr<Dispatcher> _listeningTo; // under _registrationMutex
    mutable std::mutex _mutex;
    std::shared_ptr<InterProcessControlMessageDelegate> _delegate;
    std::shared_ptr<Dispatcher> _dispatcher;
    std::shared_ptr<Controller> _controller;
    // Counts the shut-downs, so that an initialise that waits knows whether what it obtained is still
    // held, or a later initialise holds the messaging now.
    uint64_t _generation = 0;
};

} // namespace orvexLumoLib
