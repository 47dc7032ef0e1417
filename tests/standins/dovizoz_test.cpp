// The core library stand-in, through its public interface only.

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <dovizoz/dovizoz.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Set before the library reads its environment, in main below.
std::filesystem::path logFile;

// Gives the running executable's own path, from which main derives the log file's folder, so the
// result does not depend on the working directory.
std::filesystem::path programPath() {
#if defined(_WIN32)
    // The buffer starts at 32768 characters, and the call returns how many it wrote without the
    // terminator, so the resize cuts the string to exactly the path. A failed call returns 0 and
    // leaves an empty path.
    std::wstring name(32768, L'\0');
    name.resize(GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size())));
    return name;
#else
    return std::filesystem::canonical("/proc/self/exe");
#endif
}

// Replaces any value the process inherited, so the settings main makes win over those of the
// calling shell.
void setEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

using namespace std::chrono_literals;
namespace threads = dovizoz::threads;
namespace str = dovizoz::string;
using dovizoz::utility::FileUtils;

// Waits, bounded, until `count` arrivals.
class Rendezvous {
public:
    // Arrivals add up and are never reset, so one that happens before anybody waits still counts.
    // Notifying under the lock keeps a waiter from returning, and the caller from destroying this
    // object, while notify_all is still running.
    void arrive() {
        std::lock_guard lock(mutex_);
        ++arrived_;
        changed_.notify_all();
    }
    // Returns false if the limit passes first, so a job that never runs fails the test instead of
    // hanging it. The predicate is checked before sleeping and after each wake-up, which covers
    // early arrivals and spurious wake-ups.
    bool waitFor(int count, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return arrived_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};

TEST(DovizozSubExecutor, RunsJobsOneAtATimeInTheOrderPosted) {
    auto sub = threads::CreateSubExecutor(threads::CreateCPUBoundExecutor(), 1);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    Rendezvous done;
    constexpr int kJobs = 300;
    for (int i = 0; i < kJobs; ++i) {
        sub->post(
            [&, i] {
                const int now = ++running;
                // With a limit of one, the counter goes 0 to 1 and back for each job, so the
                // highest value seen stays 1.
                mostAtOnce = std::max(mostAtOnce.load(), now);
                // Jobs 0, 50, 100 and so on up to 250 linger while still counted as running, which
                // gives a wrongly parallel job time to overlap or overtake them.
                if (i % 50 == 0) {
                    std::this_thread::sleep_for(1ms);
                }
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                --running;
                done.arrive();
            },
            0);
    }
    ASSERT_TRUE(done.waitFor(kJobs));
    // The last arrival is counted inside the last job, before that job has returned. This wait
    // lets it finish before the locals it refers to go away.
    sub->WaitForCompletion();
    EXPECT_EQ(mostAtOnce, 1);
    ASSERT_EQ(order.size(), size_t{kJobs});
    for (int i = 0; i < kJobs; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(DovizozSubExecutor, ShutdownDropsWaitingJobsAndWaitReturnsOnceTheRunningOneEnds) {
    auto sub = threads::CreateSubExecutor(threads::CreateIOBoundExecutor(), 1);
    std::promise<void> release;
    // A shared_future can be copied into the job, which then holds its own handle to the release
    // signal.
    std::shared_future<void> released = release.get_future().share();
    Rendezvous started;
    std::atomic<int> ran{0};
    // This job occupies the only slot until the promise is set, so the ten jobs posted after it
    // have to queue.
    sub->post([&, released] {
        started.arrive();
        released.wait();
        ++ran;
    });
    for (int i = 0; i < 10; ++i) {
        sub->post([&] { ++ran; });
    }
    // Shutdown must come after the first job has started. If that job were still queued it would
    // be dropped with the others, and the final count would be 0 instead of 1.
    ASSERT_TRUE(started.waitFor(1));
    sub->Shutdown();
    EXPECT_TRUE(sub->IsShutdown());
    // Posting after the shutdown must be harmless and must not run the job.
    sub->post([&] { ++ran; });

    // The wait blocks while the first job is held, so it runs on another thread and this one stays
    // free to release the job.
    auto waiting = std::async(std::launch::async, [&] { sub->WaitForCompletion(); });
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout); // the first job still runs
    release.set_value();
    EXPECT_EQ(waiting.wait_for(5s), std::future_status::ready);
    // Of twelve posted jobs only the one already running counts: ten were waiting at the shutdown
    // and one came after it.
    EXPECT_EQ(ran, 1);
}

TEST(DovizozSubExecutor, WaitFromItsOwnJobDoesNotDeadlockAndConcurrencyIsHonoured) {
    auto serial = threads::CreateSubExecutor(threads::CreateCPUBoundExecutor(), 1);
    Rendezvous done;
    // The job waits on the executor that is running it, so a wait that included the calling job
    // would never end. The arrival is reached only if the call returns.
    serial->post([&] {
        serial->WaitForCompletion();
        done.arrive();
    });
    EXPECT_TRUE(done.waitFor(1));

    // Two jobs that each wait for the other can only finish when both run at once.
    auto pair = threads::CreateSubExecutor(threads::CreateIOBoundExecutor(), 2);
    Rendezvous bothStarted;
    std::atomic<int> finished{0};
    for (int i = 0; i < 2; ++i) {
        // Each job counts itself and then waits for a count of 2. Were they run one after the
        // other, the first would time out without counting as finished, and the second would find
        // the count already at 2, leaving finished at 1.
        pair->post([&] {
            bothStarted.arrive();
            if (bothStarted.waitFor(2)) {
                ++finished;
            }
        });
    }
    pair->WaitForCompletion();
    EXPECT_EQ(finished, 2);
}

TEST(DovizozExecutors, RunJobsOnTheirOwnThreadsEvenAfterTheCallerLetGo) {
    for (auto make : {&threads::CreateIOBoundExecutor, &threads::CreateCPUBoundExecutor}) {
        std::promise<std::thread::id> ranOn;
        // The exception must stay inside the executor: if it escaped its thread, it would end the
        // whole test process. The executor returned by make() is a temporary that is let go at the
        // end of the statement, possibly before the job has run.
        make()->post([] { throw std::runtime_error("a failing job"); }, 0);
        make()->post([&] { ranOn.set_value(std::this_thread::get_id()); }, 0);
        auto future = ranOn.get_future();
        ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
        EXPECT_NE(future.get(), std::this_thread::get_id());
    }
}

// Follows the hold count through the test: two locks by this thread make it 2, an unlock from
// elsewhere leaves it at 2, and the two unlocks here take it to 1 and then 0.
TEST(DovizozRecursiveMutex, ReentersOnItsOwnerAndTimesOutElsewhere) {
    threads::RecursiveMutex mutex;
    ASSERT_TRUE(mutex.Lock(nullptr, 60000));
    ASSERT_TRUE(mutex.Lock(nullptr, 0)); // re-entry never waits

    // Tries the lock on a new thread, because this thread would simply re-enter. The get() makes
    // the call synchronous, and a successful try unlocks again so that it leaves no trace.
    auto tryFromOtherThread = [&](uint32_t timeoutMs) {
        return std::async(std::launch::async,
                          [&, timeoutMs] {
                              const bool locked = mutex.Lock("other", timeoutMs);
                              if (locked) {
                                  mutex.Unlock();
                              }
                              return locked;
                          })
            .get();
    };
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(tryFromOtherThread(50));
    // The failed try must really have waited for its timeout; 45 of the 50 ms are demanded,
    // leaving a little slack for timer precision.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 45ms);

    // Another thread cannot unlock it for us.
    std::async(std::launch::async, [&] { mutex.Unlock(); }).get();
    mutex.Unlock();
    // This also proves that the foreign unlock was ignored: had it counted, the mutex would be
    // free by now and the try would succeed.
    EXPECT_FALSE(tryFromOtherThread(20)); // still held once
    mutex.Unlock();
    EXPECT_TRUE(tryFromOtherThread(1000));
}

TEST(DovizozThreads, ThreadIdsAreStablePerThreadAndDistinct) {
    const uint32_t mine = threads::GetCurrentThreadID();
    EXPECT_EQ(mine, threads::GetCurrentThreadID());
    // This thread is still alive while the other one asks, so its id cannot have been reused.
    EXPECT_NE(std::async(std::launch::async, [] { return threads::GetCurrentThreadID(); }).get(), mine);
}

// The localizer is one object shared by the whole process. The fixture remembers its locale before
// each test and puts it back afterwards, even when an assertion ends the test early.
class DovizozLocalizer : public ::testing::Test {
protected:
    void TearDown() override { localizer.SetLocale(saved); }

    // Must stay declared before `saved`, whose initialiser reads through this reference; members
    // are initialised in the order of declaration.
    dovizoz::config::Localizer& localizer = dovizoz::config::Localizer::Get();
    const dovizoz::Locale saved = localizer.GetLocale();
};

// A key has the form `$$$/path=default text`. de_DE finds the German text, de-AT reaches the same
// text through its language, and xx_YY matches nothing and gets the text after the equals sign.
TEST_F(DovizozLocalizer, LooksKeysUpByLocaleThenLanguageThenDefaultText) {
    const std::u16string key = u"$$$/LumoLibManager/DefaultLumoLibraryName=My Library";
    const struct {
        const char* locale;
        std::u16string expected;
    } cases[] = {
        {"en_US", u"My Library"},       {"de_DE", u"Meine Bibliothek"},
        {"de-AT", u"Meine Bibliothek"}, {"fr_FR.UTF-8", u"Ma bibliothèque"},
        {"ja_JP", u"マイライブラリ"},   {"xx_YY", u"My Library"},
    };
    for (const auto& c : cases) {
        localizer.SetLocale(dovizoz::Locale(c.locale));
        EXPECT_EQ(localizer.GetString(key), c.expected) << c.locale;
        // The UTF-8 form of the key must find the same entry as the UTF-16 form.
        EXPECT_EQ(localizer.GetString(str::UTF16to8(key)), c.expected) << c.locale;
    }
    localizer.SetLocale(dovizoz::Locale("de_DE"));
    // Only the first equals sign separates key from default, so later ones belong to the text.
    // Without a default, the result is the path stripped of its `$$$/` prefix, and text lacking
    // the prefix comes back unchanged.
    EXPECT_EQ(localizer.GetString("$$$/Unknown/Key=Fallback = with equals"), u"Fallback = with equals");
    EXPECT_EQ(localizer.GetString("$$$/Unknown/Key"), u"Unknown/Key");
    EXPECT_EQ(localizer.GetString("plain text, not a key"), u"plain text, not a key");
    EXPECT_EQ(localizer.GetString(static_cast<const char*>(nullptr)), u"");
}

// A hyphen becomes an underscore, and encoding and modifier suffixes are cut off. Both "C" and the
// empty name become en_US.
TEST(DovizozLocale, NamesAreNormalised) {
    EXPECT_EQ(dovizoz::Locale("de-DE").Name(), "de_DE");
    EXPECT_EQ(dovizoz::Locale("de_DE.UTF-8@euro").Name(), "de_DE");
    EXPECT_EQ(dovizoz::Locale("C").Name(), "en_US");
    EXPECT_EQ(dovizoz::Locale("").Name(), "en_US");
    EXPECT_EQ(dovizoz::Locale("pt_BR").Language(), "pt");
    // The default depends on the machine, so only its presence can be checked.
    EXPECT_FALSE(dovizoz::Locale::Default().Name().empty());
}

TEST(DovizozStrings, ConvertBetweenUTF8AndUTF16AndMendIllFormedText) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } wellFormed[] = {
        {"", u""},
        {"plain ASCII", u"plain ASCII"},
        {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {std::string("nul\0inside", 10), std::u16string(u"nul\0inside", 10)},
    };
    // Each pair is converted in both directions. The last one has an explicit length of 10, since
    // a plain literal would end at the embedded NUL and not show whether the conversions carry it
    // through.
    for (const auto& c : wellFormed) {
        EXPECT_EQ(str::StdToUTF16String(c.utf8), c.utf16);
        EXPECT_EQ(str::UTF16to8(c.utf16), c.utf8);
        EXPECT_EQ(str::UTF16toStdString(c.utf16), c.utf8);
        EXPECT_EQ(str::StdToUTF8String(c.utf8), c.utf8);
    }
    const struct {
        std::string bytes;
        std::u16string expected;
    } illFormed[] = {
        {"\xC0\x80", u"\uFFFD\uFFFD"},                     // overlong
        {"a\xE2\x82", u"a\uFFFD"},                         // cut short: one replacement for the prefix
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},           // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
        {"\x80z", u"\uFFFDz"},
    };
    // A truncated but so far valid sequence yields one U+FFFD, while bytes that cannot form a
    // valid prefix yield one each. Thus E2 82 gives one, but F4 90 80 80 gives four, because 90
    // may not follow F4.
    for (const auto& c : illFormed) {
        EXPECT_EQ(str::StdToUTF16String(c.bytes), c.expected);
        EXPECT_EQ(str::StdToUTF8String(c.bytes), str::UTF16to8(c.expected));
    }
    EXPECT_EQ(str::UTF16to8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx"); // lone surrogate
    EXPECT_EQ(str::UTF16to8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
    EXPECT_EQ(str::AsciiToUTF16("/\\ok"), u"/\\ok");
    // E9 would be an accented letter in Latin-1, but a byte outside ASCII is replaced, not
    // interpreted.
    EXPECT_EQ(str::AsciiToUTF16("\xE9"), u"\uFFFD");
}

TEST(DovizozFileUtils, ExtensionsAndExistence) {
    const struct {
        const char* path;
        bool lowerCase;
        const char* expected;
    } extensions[] = {
        {"C:\\Packages\\Logo.VUGRAPHIC", true, ".vugraphic"},
        {"C:\\Packages\\Logo.VUGRAPHIC", false, ".VUGRAPHIC"},
        {"/a/archive.tar.gz", true, ".gz"},
        {"/a/folder.d/file", true, ""},
        {"C:\\folder.d\\file", true, ""},
        {"noextension", true, ""},
        {".hidden", true, ".hidden"},
        {"trailing.", true, "."},
        {"", true, ""},
        {"caf\xC3\xA9.\xC3\x89T\xC3\x89", true, ".\xC3\x89t\xC3\x89"}, // only ASCII letters fold
    };
    // The extension runs from the last dot after the last slash or backslash and includes the dot.
    // So "/a/folder.d/file" has none, ".hidden" is all extension, and "trailing." gives just the
    // dot.
    for (const auto& c : extensions) {
        EXPECT_EQ(FileUtils::GetPathExtension(c.path, c.lowerCase), c.expected) << c.path;
    }

    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("dovizoz-test-" + std::to_string(threads::GetCurrentThreadID()));
    std::filesystem::create_directories(folder);
    // The non-ASCII name checks that the UTF-16 path is converted properly for the file system.
    const std::filesystem::path file = folder / std::filesystem::path(u8"n\u00E4me.txt");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // checks below.
    std::ofstream(file) << "x";
    EXPECT_TRUE(FileUtils::FileExists(file.u16string()));
    // An existing folder does not count as a file.
    EXPECT_FALSE(FileUtils::FileExists(folder.u16string()));
    EXPECT_FALSE(FileUtils::FileExists((folder / "missing").u16string()));
    EXPECT_FALSE(FileUtils::FileExists(u""));
    std::filesystem::remove_all(folder);
}

TEST(DovizozConfig, HostSetsNameAndVersionOverTheDefaults) {
    namespace config = dovizoz::config;
    // The defaults have to be checked before the setters below, whose values are not undone by
    // this test.
    EXPECT_FALSE(config::GetApplicationName().empty()); // the executable's name, or the environment's
    EXPECT_FALSE(config::GetClientVersion().empty());
    config::SetApplicationName(u"Host \u00C9dition");
    config::SetClientVersion(u"2.17.7");
    EXPECT_EQ(config::GetApplicationName(), u"Host \u00C9dition");
    EXPECT_EQ(config::GetClientVersion(), u"2.17.7");
}

TEST(DovizozLogging, RecordsReachTheSinkWithAllTheirFieldsOnlyWhileLoggingIsOn) {
    namespace logging = dovizoz::logging;
    std::vector<logging::LogMessage> seen;
    // The sink holds a reference to `seen`, so it has to be removed before this test returns.
    logging::SetLogSink([&](const logging::LogMessage& message) { seen.push_back(message); });
    const bool wasEnabled = logging::LoggingIsEnabled();

    auto message = std::make_shared<logging::LogMessage>();
    message->severity = 4;
    message->category = "LumoLibManager";
    message->threadId = 77;
    message->time =
        logging::LogTime(std::chrono::microseconds(1766718245123456)); // 2025-12-26T03:04:05.123456Z
    message->text = "Request ended in failure";
    message->AddProperty("underlyingErrorCode", int64_t{23});
    message->AddProperty("underlyingErrorDescription", std::string("Unexpected \"HTTP\" response"));
    message->source = {"HostErrors.cpp", 42, "ValueOrErrorToErrorCode"};

    logging::SetLoggingEnabled(true);
    logging::Log(message);
    // A null record must be ignored. Together with the record logged after switching off, that
    // leaves one of the three calls to reach the sink.
    logging::Log(nullptr);
    logging::SetLoggingEnabled(false);
    EXPECT_FALSE(logging::LoggingIsEnabled());
    logging::Log(message);
    // The previous state matters to the environment test, which logs a record without switching
    // logging on itself.
    logging::SetLoggingEnabled(wasEnabled);
    logging::SetLogSink({});

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].severity, 4);
    EXPECT_EQ(seen[0].properties.size(), 2u);
    // Severity 4 prints as ERROR. Numeric properties appear bare, while text is quoted with its
    // inner quotes escaped.
    EXPECT_EQ(logging::FormatLogMessage(*message),
              "2025-12-26T03:04:05.123456Z ERROR LumoLibManager [77] Request ended in failure "
              "{underlyingErrorCode: 23, underlyingErrorDescription: \"Unexpected \\\"HTTP\\\" response\"} "
              "(HostErrors.cpp:42 ValueOrErrorToErrorCode)");
    const auto now = logging::CurrentLogTime();
    EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - now), 5s);
}

TEST(DovizozTrace, LevelsPerCategoryTheDefaultCategoryAndTheChangeCount) {
    namespace debug = dovizoz::debug;
    std::vector<std::string> lines;
    debug::SetTraceSink([&](int level, std::string_view category, std::string_view text) {
        lines.push_back(std::to_string(level) + "|" + std::string(category) + "|" + std::string(text));
    });
    const uint32_t before = debug::TraceChangeCount();
    // A category with its own level uses that, and "*" sets the level for the others.
    // LumoLibManager therefore passes level 4 but not 5, and Other passes only level 1, and only
    // when the last argument lets the default category apply.
    debug::SetTraceLevel("LumoLibManager", 4);
    debug::SetTraceLevel("*", 1);
    EXPECT_NE(debug::TraceChangeCount(), before);

    EXPECT_TRUE(debug::TraceEnabled("LumoLibManager", 4, true));
    EXPECT_FALSE(debug::TraceEnabled("LumoLibManager", 5, true));
    EXPECT_TRUE(debug::TraceEnabled("Other", 1, true));
    EXPECT_FALSE(debug::TraceEnabled("Other", 1, false));
    EXPECT_FALSE(debug::TraceEnabled("Other", 2, true));

    // Only this line gets through: 4 is within the category's 4, whereas 5 exceeds it and 3
    // exceeds the default of 1.
    debug::Trace(4, "LumoLibManager", "Request ended in failure\r\n");
    debug::Trace(5, "LumoLibManager", "too detailed");
    debug::Trace(3, "Other", "not for this category");

    const uint32_t middle = debug::TraceChangeCount();
    // A level of -1 switches a category off again, so these settings do not reach into other
    // tests. The change counter has to move for this as well.
    debug::SetTraceLevel("LumoLibManager", -1);
    debug::SetTraceLevel("*", -1);
    EXPECT_NE(debug::TraceChangeCount(), middle);
    EXPECT_FALSE(debug::TraceEnabled("LumoLibManager", 4, true));
    debug::SetTraceSink({});

    ASSERT_EQ(lines.size(), 1u);
    // The text arrives with its line ending untouched.
    EXPECT_EQ(lines[0], "4|LumoLibManager|Request ended in failure\r\n");
}

TEST(DovizozSerialization, JSONTextsOfNumbersAndStrings) {
    using dovizoz::serialization::GetJSONUTF8String;
    EXPECT_EQ(GetJSONUTF8String(23, false), "23");
    EXPECT_EQ(GetJSONUTF8String(-1, false), "-1");
    // The largest 64-bit value would lose digits if it passed through a double on the way.
    EXPECT_EQ(GetJSONUTF8String(uint64_t{18446744073709551615u}, false), "18446744073709551615");
    EXPECT_EQ(GetJSONUTF8String(2.5, false), "2.5");
    EXPECT_EQ(GetJSONUTF8String(0.1, false), "0.1");
    // JSON has no notation for NaN.
    EXPECT_EQ(GetJSONUTF8String(std::nan(""), false), "null");
    EXPECT_EQ(GetJSONUTF8String(true, false), "true");
    EXPECT_EQ(GetJSONUTF8String("", false), "\"\"");
    EXPECT_EQ(GetJSONUTF8String("a\"b\\c\n\r\t\x01/", false), "\"a\\\"b\\\\c\\n\\r\\t\\u0001/\"");
    EXPECT_EQ(GetJSONUTF8String("caf\xC3\xA9 \xF0\x9F\x98\x80", false), "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"");
    EXPECT_EQ(GetJSONUTF8String("caf\xC3\xA9 \xF0\x9F\x98\x80", true), "\"caf\\u00e9 \\ud83d\\ude00\"");
    EXPECT_EQ(GetJSONUTF8String("bad \xFF", false), "\"bad \xEF\xBF\xBD\"");
    EXPECT_EQ(GetJSONUTF8String(std::string("The connection failed"), false), "\"The connection failed\"");
}

// Depends on the variables main sets before any test runs. The level there is 3, so 3 passes and 4
// does not, without help from the default category.
TEST(DovizozEnvironment, LogFileTraceLevelsAndClientVersionComeFromTheEnvironment) {
    EXPECT_TRUE(dovizoz::debug::TraceEnabled("FromEnvironment", 3, false));
    EXPECT_FALSE(dovizoz::debug::TraceEnabled("FromEnvironment", 4, false));
    dovizoz::debug::Trace(2, "FromEnvironment", "traced line\r\n");

    auto message = std::make_shared<dovizoz::logging::LogMessage>();
    message->severity = dovizoz::logging::kSeverityWarning;
    message->category = "FromEnvironment";
    message->text = "logged line";
    dovizoz::logging::Log(message);

    // Binary mode keeps Windows from turning "\r\n" into "\n", which the first search below relies
    // on. The library still has the file open, so both lines must already have been written out by
    // now.
    std::ifstream in(logFile, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_NE(content.str().find("[trace 2 FromEnvironment] traced line\r\n"), std::string::npos)
        << content.str();
    // The search starts after the time, which varies from run to run. The [0] is the thread id,
    // which this record never sets.
    EXPECT_NE(content.str().find(" WARNING FromEnvironment [0] logged line\n"), std::string::npos)
        << content.str();
}

} // namespace

int main(int argc, char** argv) {
    // Beside the program, and replaced by every run: the library keeps it open until the process ends.
    logFile = programPath().parent_path() / "test_dovizoz.log";
    // A missing file is no error here, so the first run works as well.
    std::filesystem::remove(logFile);
    setEnvironment("DOVIZOZ_LOG_FILE", logFile.string());
    // Only the first entry is well formed. The others lack a level, a name or a number, and must
    // not stop the first from taking effect.
    setEnvironment("DOVIZOZ_TRACE", "FromEnvironment=3,broken,=2,Bad=x");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
