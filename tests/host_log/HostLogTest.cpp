// The SDK's own log goes where the core library's log goes, and a messaging home whose end-point registry
// does not name the library process is said there once, with what to do about it.

#include "TestSupport.h"

#include <LumoLibManager/LumoLibManager.h>
#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace {

namespace fs = std::filesystem;

fs::path logFile;

std::string logText() {
    std::ifstream in(logFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST(HostLog, AHomeWhoseRegistryLacksTheLibraryProcessIsSaidOnceWithWhatToDo) {
    const standins_test::ScopedMessagingHome home;
    home.writeRegistry("{" + standins_test::peerRegistryEntry("OTHER") + "}");
    const std::string missing = "names no end point \"LIBS\"";
    // A start-up that fails calls the host's listener never.
    const auto started = std::make_shared<std::atomic<int>>(0);
    LumoLibManager::SetLibraryChangeListener(
        std::make_shared<LumoLibManager::LibraryChangeListener>([started] { ++*started; }));
    LumoLibManager::Initialize();
    ASSERT_TRUE(standins_test::eventually([&] { return logText().find(missing) != std::string::npos; }))
        << logText();
    // The host goes on asking; it is told nothing more.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<std::string> ids;
        LumoLibManager::GetLibraryList(ids);
        EXPECT_TRUE(ids.empty());
    }
    LumoLibManager::Terminate();
    LumoLibManager::ResetLibraryChangeListener();
    EXPECT_EQ(started->load(), 0);
    const std::string text = logText();
    EXPECT_EQ(occurrences(text, missing), 1u) << text;
    const size_t line = text.rfind('\n', text.find(missing)) + 1;
    const std::string advice = text.substr(line, text.find('\n', line) - line);
    for (const std::string& part : {home.path().string(), std::string("CORVID_MESSAGING_HOME"),
                                    std::string("\"endpoints.json\""), std::string("ERROR")}) {
        EXPECT_NE(advice.find(part), std::string::npos) << part << " in " << advice;
    }
}

} // namespace

int main(int argc, char** argv) {
    // Beside the program, and replaced by every run; set before anything writes to the log.
    logFile = standins_test::programFolder() / "test_host_log.log";
    std::error_code ignored;
    fs::remove(logFile, ignored);
    standins_test::setEnvironment("DOVIZOZ_LOG_FILE", logFile.string());
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
