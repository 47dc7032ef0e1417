// The controller: end points come from the registry file; whether one runs, the broker knows.

#include "Home.h"
#include "Process.h"
#include "Registry.h"
#include "RepeatedLines.h"
#include "SharedInstance.h"
#include "Wire.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <corvid/CorvidControl.h>
#include <corvid/CorvidMessage.h>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace orvex::corvid::detail {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// Bounds the whole exchange, from connecting to the second reply, not each step.
constexpr auto kQueryTimeout = 2000ms;

void report(api5::CorvidControlErrorCode* error, api5::CorvidControlErrorCode code) {
    if (error) {
        *error = code;
    }
}

// Sets `running` only after a proper pair of replies; a failed connection or read leaves by
// exception and `running` stays empty. The address and name are taken by value so that they live
// in the coroutine, while the socket and `running` belong to the caller and must outlive it.
asio::awaitable<void> askRunning(tcp::socket& socket, BrokerAddress address, std::string name,
                                 std::optional<bool>& running) {
    co_await socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), address.port),
                                  asio::use_awaitable);
    Hello hello;
    hello.role = Role::Control;
    hello.secret = std::move(address.secret);
    hello.processId = currentProcessId();
    // Both frames go out in one write, without waiting for the Welcome in between.
    const std::string frames = encodeFrame(FrameKind::Hello, encodeHello(hello)) +
                               encodeFrame(FrameKind::RunningQuery, encodeName(name));
    co_await asio::async_write(socket, asio::buffer(frames), asio::use_awaitable);
    // A Welcome has no body and the reply has one byte, hence the limits 0 and 1. A Refused frame
    // that carries a reason exceeds the first limit, so readFrame throws and the query ends
    // without an answer.
    const Frame welcome = co_await readFrame(socket, 0);
    const Frame reply = co_await readFrame(socket, 1);
    if (welcome.kind == FrameKind::Welcome && reply.kind == FrameKind::RunningReply &&
        reply.body.size() == 1) {
        running = reply.body[0] == 1;
    }
}

// A caller retries a launch that failed; the line that says why is said once per cause, then seldom.
RepeatedLines& launchFailures() {
    static constexpr std::chrono::minutes kRepeatInterval{10};
    // Never destroyed: a launch may fail while the process exits.
    static auto* lines = new RepeatedLines(kRepeatInterval);
    return *lines;
}

class ControllerImpl final : public api5::ICorvidController {
public:
    explicit ControllerImpl(std::filesystem::path home)
        : home_(std::move(home)) {}

    void Reserved0() override {}
    void Reserved1() override {}
    void Reserved4() override {}

    bool Launch(const char* name, bool, const char* arguments, api5::CorvidControlErrorCode* error) override {
        RegisteredEndpoint endpoint;
        if (!lookUp(name, &endpoint, error)) {
            return false;
        }
        if (arguments && *arguments) {
            // Added as one argument after the registered ones: "a b" reaches the program whole and
            // is not split at the space.
            endpoint.arguments.emplace_back(arguments);
        }
        std::string reason;
        const auto start = [&](std::string* why, bool* passing) {
            // Passes our home on in the environment, replacing an inherited value, so that the
            // program is pointed to the same home as this controller.
            return startDetached(endpoint.program, endpoint.arguments,
                                 {{api5::kCorvidMessagingHomeVariable, utf8FromPath(home_)}}, why, passing);
        };
        // A retry is printed each time, while the final failure below goes through launchFailures,
        // which holds back repeats.
        const auto log = [name](const std::string& line) {
            std::fprintf(stderr, "Corvid control: launching %s: %s\n", name, line.c_str());
        };
        if (!startTryingAgainOnce(start, log, &reason)) {
            sayToStandardError(launchFailures(),
                               std::string("Corvid control: cannot launch ") + name + ": " + reason);
            // Replaces the no-error code that lookUp has already stored.
            report(error, api5::kCorvidControlLaunchFailed);
            return false;
        }
        report(error, api5::kCorvidControlNoError);
        return true;
    }

    // Blocks the caller for the length of the query. The registry is not consulted, so an
    // unregistered name is not an error here.
    bool IsRunning(const char* name, api5::CorvidControlErrorCode* error) override {
        if (!name || !*name) {
            report(error, api5::kCorvidControlInvalidArgument);
            return false;
        }
        // Stored early so that a missing broker address counts as a plain "not running" rather
        // than as a failure.
        report(error, api5::kCorvidControlNoError);
        std::optional<BrokerAddress> address = readBrokerAddress(home_);
        if (!address) {
            return false; // no broker, so no dispatcher either
        }
        // A context of its own, run on the calling thread. The socket is declared after it and is
        // therefore destroyed before it.
        asio::io_context io(1);
        tcp::socket socket(io);
        std::optional<bool> running;
        asio::co_spawn(io, askRunning(socket, std::move(*address), name, running), asio::detached);
        io.run_for(kQueryTimeout);
        // run_for leaves the context stopped when the coroutine has finished. Otherwise the time
        // ran out with the coroutine still suspended; closing the socket fails its pending
        // operation, and the second run lets it unwind while the socket and `running` still exist.
        if (!io.stopped()) {
            boost::system::error_code ignored;
            socket.close(ignored); // ends the unanswered query before the context goes away
            io.restart();
            io.run();
        }
        if (!running) {
            // A broker that is gone or does not answer has no dispatcher connected.
            report(error, api5::kCorvidControlBrokerUnreachable);
            return false;
        }
        return *running;
    }

    bool IsKnown(const char* name, api5::CorvidControlErrorCode* error) override {
        // The null end point asks only whether the name is registered, without its program and
        // arguments.
        return lookUp(name, nullptr, error);
    }

private:
    // Checks the name and stores the matching code for both Launch and IsKnown. A registry that
    // cannot be read is kept apart from a name that is not in it, so callers can tell a broken
    // file from a wrong name.
    bool lookUp(const char* name, RegisteredEndpoint* endpoint, api5::CorvidControlErrorCode* error) const {
        if (!name || !*name) {
            report(error, api5::kCorvidControlInvalidArgument);
            return false;
        }
        switch (findEndpoint(home_, name, endpoint)) {
        case RegistryLookup::Found:
            report(error, api5::kCorvidControlNoError);
            return true;
        case RegistryLookup::Unknown:
            report(error, api5::kCorvidControlUnknownEndpoint);
            return false;
        case RegistryLookup::Unreadable:
            report(error, api5::kCorvidControlRegistryUnreadable);
            return false;
        }
        return false;
    }

    const std::filesystem::path home_;
};

// Allocated once and never deleted, so that controllers stay valid for code that still runs while
// the process exits.
SharedInstance<ControllerImpl>& sharedController() {
    static auto* instance = new SharedInstance<ControllerImpl>;
    return *instance;
}

} // namespace

} // namespace orvex::corvid::detail

namespace orvex::corvid::api5 {

// Each successful call needs one ReleaseInstance. On failure `*instance` becomes null.
CorvidControlErrorCode ICorvidController::GetInstance(ICorvidController** instance) {
    if (!instance) {
        return kCorvidControlInvalidArgument;
    }
    // The function below runs only when there is no live controller; otherwise this value is
    // returned as it is. It runs under the lock of SharedInstance, so it must not call GetInstance
    // or ReleaseInstance itself.
    CorvidControlErrorCode result = kCorvidControlNoError;
    *instance = detail::sharedController().acquire([&]() -> std::unique_ptr<detail::ControllerImpl> {
        std::string error;
        std::optional<std::filesystem::path> home = detail::messagingHome(&error);
        if (!home) {
            std::fprintf(stderr, "Corvid control: %s\n", error.c_str());
            result = kCorvidControlHomeUnavailable;
            return nullptr;
        }
        return std::make_unique<detail::ControllerImpl>(std::move(*home));
    });
    return result;
}

// Giving back a shared and giving back the last reference both succeed. A controller has nothing
// to stop, so the last one is simply kept; the next GetInstance makes a new one and looks up the
// home again.
CorvidControlErrorCode ICorvidController::ReleaseInstance() {
    detail::ControllerImpl* last = nullptr;
    return detail::sharedController().release(&last) ==
                   detail::SharedInstance<detail::ControllerImpl>::Release::NoInstance
               ? kCorvidControlNoInstance
               : kCorvidControlNoError;
}

} // namespace orvex::corvid::api5
