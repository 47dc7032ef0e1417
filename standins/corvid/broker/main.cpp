// The messaging broker: started by the first dispatcher that finds none, it serves the messaging home
// named in its environment until it has had no connection for a while.

#include "Broker.h"
#include "Home.h"
#include "InstanceLock.h"
#include "Process.h"
#include "Registry.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>

namespace {

constexpr std::chrono::milliseconds kDefaultIdleLifetime{5000};
constexpr std::chrono::milliseconds kLongestIdleLifetime{3600000};

// How long the broker lives on without connections: CORVID_BROKER_IDLE_MS, else the default.
std::chrono::milliseconds idleLifetime() {
    const std::optional<std::string> setting =
        orvex::corvid::detail::environmentVariable("CORVID_BROKER_IDLE_MS");
    if (!setting) {
        return kDefaultIdleLifetime;
    }
    try {
        return std::clamp(std::chrono::milliseconds(std::stoll(*setting)), std::chrono::milliseconds(0),
                          kLongestIdleLifetime);
    } catch (const std::exception&) {
        return kDefaultIdleLifetime;
    }
}
constexpr std::chrono::milliseconds kHandshakeTimeout{5000};
// The dispatcher that started the broker polls for its address, a few times a second: on a loaded
// machine it may take longer than a short idle lifetime to come, and must find the broker still there.
constexpr std::chrono::milliseconds kFirstClientWait{3000};

} // namespace

int main() {
    using namespace orvex::corvid::detail;
    std::string error;
    // A home removed since our start (its users have all gone) is not made again.
    const std::optional<std::filesystem::path> home = messagingHome(&error, HomeAccess::MustExist);
    if (!home) {
        std::fprintf(stderr, "OrvexIPCBroker: %s\n", error.c_str());
        return 2;
    }
    InstanceLock lock;
    if (!lock.acquire(*home / kBrokerLockFileName)) {
        return 0; // another broker serves this home
    }
    try {
        boost::asio::io_context io(1);
        BrokerAddress address;
        address.secret = makeSecret();
        address.processId = currentProcessId();
        Broker broker(io, address.secret, idleLifetime(), kFirstClientWait, kHandshakeTimeout,
                      [registryHome = *home](const std::string& name) {
                          return findEndpoint(registryHome, name, nullptr) == RegistryLookup::Found;
                      });
        address.port = broker.listen();
        if (!writeBrokerAddress(*home, address)) {
            std::fprintf(stderr, "OrvexIPCBroker: cannot write the broker address\n");
            return 3;
        }
        broker.start();
        io.run();
        // Still holding the lock, the address file is ours to remove. Left behind, it would keep naming
        // a broker that has gone.
        if (!removeFile(*home / kBrokerAddressFileName)) {
            std::fprintf(stderr, "OrvexIPCBroker: cannot remove the broker address\n");
            return 3;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "OrvexIPCBroker: %s\n", e.what());
        return 1;
    }
    return 0;
}
