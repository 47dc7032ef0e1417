// The library service's messages: each one from the library process changes the tables and tells the
// application, on the callback queue, which watched references changed.

#include "AccessorFixture.h"

#include <OrvexMox/JSONTextReader.h>
#include <set>
#include <thread>
#if defined(__linux__)
#include <fstream>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace accessor_test;

namespace {

#if defined(__linux__)
// Whether the thread sleeps in a futex wait: the only one the handlers make is for the accessor's locks.
bool waitsInTheKernel(pid_t thread) {
    std::ifstream syscallFile("/proc/self/task/" + std::to_string(thread) + "/syscall");
    long number = -1;
    syscallFile >> number;
    return number == SYS_futex;
}
#endif

using Changes = std::vector<std::pair<std::vector<std::string>, bool>>;

class LibraryMessagesTest : public AccessorTest {
protected:
    void SetUp() override {
        writeLookupFile(kLookupFile);
        ASSERT_EQ(initialize(), nullptr);
    }

    // A change of library "lib-a" (domain example.test, path /libs) with these element entries.
    static std::string changeOfLibraryA(const std::string& elements) {
        return R"({"lib-a": {"name": "Alpha", "domain": "example.test", "path": "/libs", "elements": {)" +
               elements + "}}}";
    }
};

TEST_F(LibraryMessagesTest, ADeletedLibraryTakesItsElementsAndReportsTheWatchedOnes) {
    accessor.watchElement(kRefA1);
    accessor.watchElement(kRefB1);
    deliver(kLibraryDeletedMessageType, "lib-unknown");
    EXPECT_TRUE(heard().changes.empty());

    deliver(kLibraryDeletedMessageType, "lib-a");
    EXPECT_FALSE(accessor.hasElement(kRefA1));
    bool found = true;
    accessor.libraryName(kRefA1, found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(accessor.hasElement(kRefB1));
    const Heard after = heard();
    EXPECT_EQ(after.changes, (Changes{{{kRefA1}, false}}));
    EXPECT_FALSE(after.offTheCallbackQueue);
}

TEST_F(LibraryMessagesTest, ChangedElementsAreReportedLocalOrRemote) {
    accessor.watchElement(kRefA1);
    accessor.watchElement(kRefA2);

    // The same modification value and the same file: nothing changed.
    deliver(kLibraryChangedLocalMessageType,
            changeOfLibraryA(
                R"("e-1": {"type": 0, "reps": [{"path": "/c/one.PNG"}], "name": "Renamed", "mod": 3})"));
    EXPECT_TRUE(heard().changes.empty());
    bool found = false;
    EXPECT_EQ(accessor.elementName(kRefA1, found), "One");

    // A new modification value: the record is replaced and the watched reference reported.
    deliver(
        kLibraryChangedRemoteMessageType,
        changeOfLibraryA(R"("e-1": {"type": 0, "reps": [{"path": "/c/one.PNG"}], "name": "New", "mod": 4})"));
    EXPECT_EQ(heard().changes, (Changes{{{kRefA1}, false}}));
    EXPECT_EQ(accessor.elementName(kRefA1, found), "New");

    // A file that moved is a change, although the modification value stayed.
    deliver(kLibraryChangedLocalMessageType,
            changeOfLibraryA(R"("e-1": {"type": 0, "reps": [{"path": "/moved/one.png"}], "mod": 4})"));
    EXPECT_EQ(heard().changes, (Changes{{{kRefA1}, false}, {{kRefA1}, true}}));
    EXPECT_EQ(accessor.elementPath(kRefA1), "/moved/one.png");

    // Gone: removed, and reported when watched; gone again, or never held, is nothing.
    deliver(kLibraryChangedLocalMessageType, changeOfLibraryA(R"("e-1": null, "e-2": null, "e-7": null)"));
    EXPECT_FALSE(accessor.hasElement(kRefA1));
    EXPECT_EQ(heard().changes.size(), 3u);
    EXPECT_EQ(heard().changes.back(), (std::pair<std::vector<std::string>, bool>{{kRefA1}, true}));
    deliver(kLibraryChangedLocalMessageType, changeOfLibraryA(R"("e-1": null)"));
    EXPECT_EQ(heard().changes.size(), 3u);
    EXPECT_FALSE(heard().offTheCallbackQueue);
}

TEST_F(LibraryMessagesTest, AnArrivingElementIsMatchedToWatchedReferencesByLibraryAndElement) {
    const std::string sameElsewhere = "cloud-asset://example.test/libs/lib-z;node=e-5";
    const std::string otherSpelling = "cloud-asset://elsewhere.test/other/path/lib-a;node=e-5";
    accessor.watchElement(sameElsewhere);
    accessor.watchElement(otherSpelling);
    accessor.watchElement("not a reference");
    deliver(kLibraryChangedLocalMessageType,
            changeOfLibraryA(R"("e-5": {"type": 0, "reps": [{"path": "/c/five.png"}], "mod": 1})"));
    // The watched reference of another library is not this element; one spelled with another domain and
    // path names the same library and element, and is reported under its own text.
    EXPECT_EQ(heard().changes, (Changes{{{otherSpelling}, true}}));
    EXPECT_TRUE(accessor.hasElement("cloud-asset://example.test/libs/lib-a;node=e-5"));

    // An element without a file this application opens is not taken.
    deliver(kLibraryChangedLocalMessageType,
            changeOfLibraryA(R"("e-6": {"type": 0, "reps": [{"path": "/c/6.svg"}]})"));
    EXPECT_FALSE(accessor.hasElement("cloud-asset://example.test/libs/lib-a;node=e-6"));
}

TEST_F(LibraryMessagesTest, AnElementOfATypeTheFileGainedSinceItWasReadIsTaken) {
    auto extensions = defaultExtensions();
    extensions["application/vnd.new+mox"] = {"png"};
    accessor.setApplicationExtensions(extensions);
    // The library process adds the type to its file before it sends the change.
    writeLookupFile(R"({"elementTypes": ["application/vnd.orvex.element.graphic+mox",
                       "application/vnd.orvex.element.image+mox", 7, "application/vnd.new+mox"], "libraries": {}})");
    const std::string reference = "cloud-asset://example.test/libs/lib-a;node=e-8";
    accessor.watchElement(reference);
    deliver(kLibraryChangedLocalMessageType,
            changeOfLibraryA(R"("e-8": {"type": 3, "reps": [{"path": "/c/new.png"}], "mod": 1})"));
    EXPECT_TRUE(accessor.hasElement(reference));
    EXPECT_EQ(accessor.elementType(reference), "application/vnd.new+mox");
    EXPECT_EQ(heard().changes, (Changes{{{reference}, true}}));
    // Only the types were taken from the file again: the elements read before stay.
    EXPECT_TRUE(accessor.hasElement(kRefA1));
}

TEST_F(LibraryMessagesTest, ElementsReadBeforeTheTypesWereTakenAgainKeepTheirTypes) {
    auto extensions = defaultExtensions();
    extensions["application/vnd.new+mox"] = {"png"};
    accessor.setApplicationExtensions(extensions);
    // The library process's new table puts a type in front of those the file had, so every index moves,
    // and one more at the end, which the change names.
    writeLookupFile(
        R"({"elementTypes": ["application/vnd.other+mox", "application/vnd.orvex.element.image+mox",
                       "application/vnd.orvex.element.graphic+mox", "application/vnd.new+mox"], "libraries": {}})");
    const std::string added = "cloud-asset://example.test/libs/lib-a;node=e-8";
    deliver(kLibraryChangedLocalMessageType,
            changeOfLibraryA(R"("e-8": {"type": 3, "reps": [{"path": "/c/new.png"}], "mod": 1})"));
    EXPECT_EQ(accessor.elementType(added), "application/vnd.new+mox");
    // Read with the old table and not named by the change: their types stay theirs.
    EXPECT_EQ(accessor.elementType(kRefA1), kGraphic);
    EXPECT_EQ(accessor.elementType(kRefB1), kImage);
    EXPECT_EQ(accessor.elementPath(kRefA1), "/c/one.PNG");
}

TEST_F(LibraryMessagesTest, ADeeplyNestedChangeIsRefusedWithoutExhaustingTheStack) {
    accessor.watchElement(kRefA1);
    const auto change = [](size_t depth) {
        return changeOfLibraryA(R"("e-1": {"type": 0, "reps": [{"path": "/c/moved.png"}], "mod": 9, "x": )" +
                                nestedArrays(depth) + "}");
    };
    ASSERT_SURVIVES_ON_SMALL_STACK(deliver(kLibraryChangedLocalMessageType, change(kOverflowingDepth)));
    // Refused whole: what the file says stays, and nothing is reported.
    deliver(kLibraryChangedLocalMessageType, change(kOverflowingDepth));
    EXPECT_EQ(accessor.elementPath(kRefA1), "/c/one.PNG");
    EXPECT_TRUE(heard().changes.empty());
    // As deep as any outside text may be, within the payload's own four levels: taken.
    deliver(kLibraryChangedLocalMessageType, change(OrvexMox::kMaxJSONNestingDepth - 4));
    EXPECT_EQ(accessor.elementPath(kRefA1), "/c/moved.png");
    EXPECT_EQ(heard().changes, (Changes{{{kRefA1}, true}}));
}

TEST_F(LibraryMessagesTest, NewLibrariesAreAddedAndKnownOnesRenamed) {
    deliver(kLibraryChangedRemoteMessageType,
            R"({"lib-a": {"name": "Alpha 2", "domain": "changed.test", "path": "/changed"},
                "lib-n": {"name": "New", "domain": "example.test",
                          "elements": {"e-1": {"type": 1, "reps": [{"path": "/n.jpg"}]}}},
                "lib-bad": {"name": "Bad"},
                "lib-odd": {"name": "Odd", "domain": "example.test", "elements": {"e-1": 5}}})");
    bool found = false;
    EXPECT_EQ(accessor.libraryName(kRefA1, found), "Alpha 2");
    // Domain and path of a known library stay: its references do not change.
    EXPECT_TRUE(accessor.hasElement(kRefA1));
    EXPECT_TRUE(accessor.hasElement("cloud-asset://example.test/assets/orvex-libraries/lib-n;node=e-1"));
    accessor.libraryName("cloud-asset://example.test/p/lib-bad;node=x", found);
    EXPECT_FALSE(found) << "a library without a domain is not taken";
    EXPECT_EQ(accessor.libraryName("cloud-asset://example.test/p/lib-odd;node=x", found), "Odd");
    EXPECT_TRUE(heard().changes.empty());
}

TEST_F(LibraryMessagesTest, AChangeThatCannotBeReadReloadsTheFileAndReportsNothing) {
    accessor.watchElement(kRefA1);
    const std::string other =
        R"({"elementTypes": ["application/vnd.orvex.element.graphic+mox"], "libraries": {
        "lib-r": {"name": "R", "domain": "d", "elements": {"e-1": {"type": 0, "reps": [{"path": "/r.png"}]}}}}})";
    const char* const reloaded = "cloud-asset://d/assets/orvex-libraries/lib-r;node=e-1";
    bool fromOther = false;
    for (const char* unreadable : {"not json", "[]", "\"lib-a\"", "7"}) {
        fromOther = !fromOther;
        writeLookupFile(fromOther ? other : kLookupFile);
        deliver(kLibraryChangedLocalMessageType, unreadable);
        EXPECT_EQ(accessor.hasElement(reloaded), fromOther) << unreadable;
        EXPECT_EQ(accessor.hasElement(kRefA1), !fromOther) << unreadable;
    }
    // An empty change changes nothing.
    deliver(kLibraryChangedLocalMessageType, "{}");
    EXPECT_TRUE(accessor.hasElement(kRefA1));
    EXPECT_TRUE(heard().changes.empty());
}

TEST_F(LibraryMessagesTest, OnlyTheLibraryProcessIsHeard) {
    accessor.watchElement(kRefA1);
    for (const std::string sender : {"", "EDITOR", "libs", "LIBS "}) {
        deliver(kLibraryDeletedMessageType, "lib-a", sender);
        deliver(kLibrariesUnloadedMessageType, "", sender);
        deliver(kLibraryChangedLocalMessageType, changeOfLibraryA(R"("e-1": null)"), sender);
    }
    EXPECT_TRUE(accessor.hasElement(kRefA1));
    EXPECT_TRUE(heard().changes.empty());
    // Messages of other types, the resolver's own among them, are not the accessor's.
    deliver(kServiceInitializedMessageType, "");
    deliver("corvid.SuiteMessage.lumolibraries.service.LibraryDeletedX", "lib-a");
    EXPECT_TRUE(accessor.hasElement(kRefA1));
}

// A change that brings as many elements as there are watched references is matched in one pass: every
// arriving watched element is reported once, with the references it was watched under, and the queries
// are not held for long (the bound is generous; the benchmark measures it).
TEST_F(LibraryMessagesTest, ALargeChangeReportsEveryArrivingWatchedElementOnce) {
    constexpr int kCount = 10000;
    std::string elements;
    std::vector<std::string> expected;
    for (int at = 0; at < kCount; ++at) {
        const std::string id = "n-" + std::to_string(at);
        const std::string reference = "cloud-asset://example.test/libs/lib-a;node=" + id;
        accessor.watchElement(reference);
        // Watched twice over, and once under another spelling of the library's place.
        accessor.watchElement(reference);
        if (at % 1000 == 0) {
            accessor.watchElement("cloud-asset://elsewhere.test/p/lib-a;node=" + id);
        }
        elements += (elements.empty() ? "" : ",") +
                    ("\"" + id + R"(": {"type": 0, "reps": [{"path": "/c/)" + id + R"(.png"}], "mod": 1})");
    }
    const auto started = std::chrono::steady_clock::now();
    deliver(kLibraryChangedRemoteMessageType, changeOfLibraryA(elements));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 60s) << "a change of this size must not stall the messaging thread";
    const Heard after = heard();
    ASSERT_EQ(after.changes.size(), 1u);
    const auto& reported = after.changes.front().first;
    EXPECT_EQ(reported.size(), static_cast<size_t>(kCount + kCount / 1000));
    EXPECT_EQ(std::set<std::string>(reported.begin(), reported.end()).size(), reported.size()) << "each once";
    EXPECT_TRUE(accessor.hasElement("cloud-asset://example.test/libs/lib-a;node=n-9999"));
}

#if defined(__linux__)
// A handler that passed its first look at the state before the shut-down, and takes the locks after it,
// leaves the shut accessor's tables empty. (Only Linux tells that a thread sleeps on a lock.)
TEST_F(LibraryMessagesTest, AHandlerThatTakesTheLocksAfterShutdownTakesNothing) {
    struct Case {
        const char* what;
        std::string type;
        std::string payload;
    };
    const Case cases[] = {
        {"libraries loaded", kLibrariesLoadedMessageType, ""},
        {"library changed", kLibraryChangedLocalMessageType,
         changeOfLibraryA(R"("e-5": {"type": 0, "reps": [{"path": "/c/five.png"}], "mod": 1})")},
        {"a change that cannot be read", kLibraryChangedLocalMessageType, "{"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        accessor.shutdown();
        ASSERT_EQ(initialize(), nullptr);
        ASSERT_NE(AccessorTestAccess::heldRecords(accessor), 0u);
        {
            // The messaging thread waits for the tables while the shut-down runs: the state it saw is
            // the old one. It is let in once the shut-down has emptied the tables.
            std::unique_lock tables(AccessorTestAccess::tablesLock(accessor));
            std::atomic<pid_t> handlerThread{0};
            std::thread handler([&] {
                handlerThread = static_cast<pid_t>(::syscall(SYS_gettid));
                deliver(test.type, test.payload);
            });
            while (handlerThread == 0 || !waitsInTheKernel(handlerThread)) {
                std::this_thread::yield();
            }
            AccessorTestAccess::shutDownHoldingTheTables(accessor);
            tables.unlock();
            handler.join();
        }
        EXPECT_EQ(AccessorTestAccess::heldRecords(accessor), 0u) << "the shut accessor's tables stay empty";
    }
}
#endif

TEST_F(LibraryMessagesTest, NothingIsTakenBeforeInitializeOrAfterShutdown) {
    accessor.shutdown();
    writeLookupFile(kLookupFile);
    deliver(kLibrariesLoadedMessageType, "");
    deliver(kLibraryChangedLocalMessageType,
            changeOfLibraryA(R"("e-5": {"type": 0, "reps": [{"path": "/c/five.png"}], "mod": 1})"));
    EXPECT_FALSE(accessor.hasElement("cloud-asset://example.test/libs/lib-a;node=e-5"));
    EXPECT_FALSE(accessor.hasElement(kRefA1));
}

} // namespace
