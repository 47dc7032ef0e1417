// The messaging broker: started by the first dispatcher that finds none, it serves the messaging home
// named in its environment until it has had no connection for a while.

#include "Broker.h"
#include "Home.h"
#include "InstanceLock.h"
#include "Process.h"

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <exception>

namespace {

constexpr std::chrono::milliseconds kIdleLifetime{5000};
constexpr std::chrono::milliseconds kHandshakeTimeout{5000};

} // namespace

int main() {
    using namespace orvex::corvid::detail;
    std::string error;
    const std::optional<std::filesystem::path> home = messagingHome(&error);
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
        Broker broker(io, address.secret, kIdleLifetime, kHandshakeTimeout);
        address.port = broker.listen();
        if (!writeBrokerAddress(*home, address)) {
            std::fprintf(stderr, "OrvexIPCBroker: cannot write the broker address\n");
            return 3;
        }
        broker.start();
        io.run();
        // Still holding the lock, the address file is ours to remove.
        std::error_code ignored;
        std::filesystem::remove(*home / kBrokerAddressFileName, ignored);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "OrvexIPCBroker: %s\n", e.what());
        return 1;
    }
    return 0;
}
