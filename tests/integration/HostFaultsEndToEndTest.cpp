// The host layer's exported functions over the SDK itself and the stand-in library process that the SDK
// launches: an answer that comes after the host's bound, or never, leaves the host waiting no longer
// than the bound; what the service did anyway is found by the next call, and nothing is made twice.

#include "FaultsOverStandIns.h"
#include "HostWaits.h"

#include <LumoLibManager/LumoLibManager.h>

namespace {

using namespace integration_test;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kHostBound{800};

template <class Call>
std::pair<std::string, std::chrono::milliseconds> timedHostCall(Call call) {
    const auto begin = std::chrono::steady_clock::now();
    std::string answer = call();
    return {answer,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin)};
}

// The host layer owns the process-wide manager; the fixture's own manager stays unused.
class HostFaults : public FaultsOverStandIns {
protected:
    void TearDown() override {
        LumoLibManager::Terminate();
        LumoLibManager::detail::setHostWaitBoundForTesting(0ms);
        // The library process the SDK launched ends as it is told.
        service().send("POST", "/_test/stop");
        FaultsOverStandIns::TearDown();
    }
};

TEST_F(HostFaults, AnAnswerLateOrWithheldLeavesTheHostWaitingNoLongerThanItsBound) {
    registerFaultyLibraryProcess();
    LumoLibManager::Initialize();
    // The first call launches the library process: it is waited for with the host's own bound.
    std::string first;
    ASSERT_TRUE(standins_test::eventually([&] {
        first = LumoLibManager::AddNewLibrary("First");
        return !first.empty();
    }));
    LumoLibManager::detail::setHostWaitBoundForTesting(kHostBound);
    lumo::test::HttpClient http = service();

    // Late: the host hears nothing within its bound; the service makes the library all the same, and the
    // next call finds it instead of making a second.
    addFault(R"({"method":"POST","path":"/libraries","action":"delay","delayMs":1500})");
    const auto late = timedHostCall([] { return LumoLibManager::AddNewLibrary("Late"); });
    EXPECT_EQ(late.first, "");
    EXPECT_LT(late.second, kHostBound + 1000ms);
    std::string found;
    EXPECT_TRUE(standins_test::eventually([&] {
        found = LumoLibManager::AddNewLibrary("Late");
        return !found.empty();
    }));
    EXPECT_EQ(LumoLibManager::GetLibraryNameFromLibraryID(found), "Late");

    // Withheld until the process ends: the host hears nothing within its bound, and the next requests
    // are answered while that one is still held.
    addFault(R"({"method":"POST","path":"/libraries","action":"withhold"})");
    const auto withheld = timedHostCall([] { return LumoLibManager::AddNewLibrary("Withheld"); });
    EXPECT_EQ(withheld.first, "");
    EXPECT_LT(withheld.second, kHostBound + 1000ms);
    ASSERT_TRUE(faultMet("withhold", "POST", "/libraries"));
    const std::string after = LumoLibManager::AddNewLibrary("After");
    EXPECT_FALSE(after.empty());
    EXPECT_EQ(LumoLibManager::GetLibraryNameFromLibraryID(first), "First");
    EXPECT_EQ(namesListed(http, "/libraries", "libraries"),
              (std::vector<std::string>{"After", "First", "Late"}));

    // Odd ids name no library the host can reach.
    for (const std::string& id :
         {"../libraries/" + first, first + "/.", first + "?x", first + "\\", std::string("..")}) {
        EXPECT_EQ(LumoLibManager::GetLibraryNameFromLibraryID(id), "") << id;
        EXPECT_EQ(LumoLibManager::GetElementName(id, "any"), "") << id;
    }
}

} // namespace
