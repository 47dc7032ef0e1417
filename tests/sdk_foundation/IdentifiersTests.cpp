/*
 * Checks local id generation, the in-place change of backslashes to slashes, and the parser that
 * takes two ids out of a cloud asset reference. Ids come from one counter for the whole process,
 * which makes the first test depend on running before other users of it. The parser is checked on
 * chosen texts, then against a regular expression on random ones, and last on a very long text.
 */
#include "foundation/Identifiers.h"

#include <gtest/gtest.h>
#include <random>
#include <regex>
#include <set>
#include <thread>

using namespace _orvexLumoLib;

namespace {

using Reference = std::pair<std::string, std::string>;

} // namespace

// Runs first in this program (no other test here makes local ids), so the process's first ids are seen.
TEST(LocalIds, FirstIdsOfTheProcessCountFromOne) {
    // These literals hold once per process, so shuffling the tests or repeating them within one
    // run can make this test fail.
    EXPECT_EQ(generateLocalId(), "local-1");
    EXPECT_EQ(generateLocalId(), "local-2");
    EXPECT_EQ(generateLocalId(), "local-3");
}

TEST(LocalIds, ConcurrentCallersNeverShareAnId) {
    constexpr int kThreads = 8;
    constexpr int kIdsPerThread = 5000;
    // The outer vector gets its full size before the threads start and each thread appends only to
    // its own element, so no lock is needed.
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kIdsPerThread; ++i) {
                made[t].push_back(generateLocalId());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // A set drops duplicates, so its size reaches 8 * 5000 = 40000 only if no id was given out
    // twice.
    std::set<std::string> all;
    for (const auto& ids : made) {
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), size_t{kThreads * kIdsPerThread});
}

TEST(ForwardSlashes, ReplacesEveryBackslashInPlace) {
    std::string path = "D:\\dir\\file.png";
    // The addresses are compared because the function returns a reference to its argument, not a
    // changed copy.
    EXPECT_EQ(&toForwardSlashes(path), &path);
    EXPECT_EQ(path, "D:/dir/file.png");
    std::string doubled = "\\\\";
    EXPECT_EQ(toForwardSlashes(doubled), "//");
    std::string longPath = "\\\\?\\C:\\a";
    EXPECT_EQ(toForwardSlashes(longPath), "//?/C:/a");
    std::string plain = "a/b";
    EXPECT_EQ(toForwardSlashes(plain), "a/b");
}

TEST(CloudAssetReference, Examples) {
    // The part before the last slash needs a host of one or more non-slash characters and then at
    // least one more character. "xy/E-7" passes with "x" as host and "y" as the rest, while
    // "x/E-7" below leaves nothing for the rest. In "h;node=x/p/E" the host is "h;node=x".
    const std::vector<std::pair<std::string, Reference>> matches = {
        {"cloud-asset://x/y/A-1;node=B-2", {"A-1", "B-2"}},
        {"cloud-asset://x/a/b/c/E-7;node=N-8", {"E-7", "N-8"}},
        {"cloud-asset://xy/E-7;node=N-8", {"E-7", "N-8"}},
        {"cloud-asset://h;node=x/p/E;node=N", {"E", "N"}},
    };
    for (const auto& [text, expected] : matches) {
        const auto result = parseCloudAssetReference(text);
        ASSERT_TRUE(result.isValid()) << text;
        EXPECT_EQ(result.value(), expected) << text;
    }
    for (const char* text :
         {"", "cloud-asset://x/E-7;node=N-8", "cloud-asset://x/y/E-7;node=N_8",
          "cloud-asset://x/y/E-7;node=N-8 ", "Cloud-Asset://x/y/E-7;node=N-8", "cloud-asset://x/y/;node=N-8",
          "cloud-asset://x/y/E-7;node=", "x cloud-asset://x/y/E;node=N"}) {
        const auto result = parseCloudAssetReference(text);
        EXPECT_FALSE(result.isValid()) << text;
        EXPECT_EQ(result.error(), predefinedError(kErrorInvalidArgument)) << text;
    }
}

// The hand-written match agrees with the pattern it is written from, read by the standard library's
// ECMAScript engine, on every short text over the characters that matter to it.
TEST(CloudAssetReference, AgreesWithThePattern) {
    // Groups 3 and 4 are the two ids; the first two groups only have to match.
    static const std::regex pattern("cloud-asset://([^/]+)(.+)/([A-Za-z0-9-]+);node=([A-Za-z0-9-]+)");
    // Line breaks are included because "." does not match them in ECMAScript, while "[^/]" does.
    const std::vector<std::string> pieces = {"a", "B", "-", "/", ";node=", ";", "=", "_", "\n", "\r", "//"};
    // The fixed seed and plain remainders give the same texts on each run, so a failure can be
    // repeated.
    std::mt19937 random(11);
    for (int round = 0; round < 40000; ++round) {
        std::string text = "cloud-asset://";
        const size_t count = random() % 9;
        for (size_t i = 0; i < count; ++i) {
            text += pieces[random() % pieces.size()];
        }
        std::smatch match;
        const bool expected = std::regex_match(text, match, pattern);
        const auto result = parseCloudAssetReference(text);
        ASSERT_EQ(result.isValid(), expected) << text;
        if (expected) {
            ASSERT_EQ(result.value(), Reference(match[3].str(), match[4].str())) << text;
        }
    }
}

TEST(CloudAssetReference, LongTextsDoNotExhaustTheStack) {
    // The middle part has 1048576 characters, enough to overflow the stack of a matcher that
    // recurses once per character.
    const std::string text = "cloud-asset://host/" + std::string(1 << 20, 'p') + "/E-7;node=N-8";
    const auto result = parseCloudAssetReference(text);
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(result.value(), Reference("E-7", "N-8"));
}
