// At scale: a service holding 1,000 libraries and 100,000 elements, put in place through the library
// process's data folder. The library list, a 10,000-element library's elements and its ordered nodes
// answer within the host's bound, and what the SDK holds per element stays the same as libraries grow.
// Figures go to the test's output (and its XML properties) for the record.

#include "ManagerOverStandIns.h"
#include "SeededStore.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Library.h>
#include <orvexLumoLib/Manager.h>
#include <string>
#include <thread>

namespace {

using namespace integration_test;
using Clock = std::chrono::steady_clock;
using orvexLumoLib::Library;

// The bound a host waits for one step.
constexpr auto kHostBound = std::chrono::milliseconds(5000);
constexpr size_t kLibraries = 1000;
constexpr size_t kElements = 100000;
constexpr size_t kLarge = 10000;
constexpr size_t kSmall = 1000;
constexpr size_t kGroups = 20;

// Bytes the process has taken from the heap and not given back.
size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The resident memory of a process, from the system's view of it.
size_t residentBytes(uint64_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Scale : public ManagerOverStandIns {
protected:
    void report(const std::string& name, double value, const char* unit) {
        std::printf("[ scale ] %-52s %12.1f %s\n", name.c_str(), value, unit);
        RecordProperty(name, std::to_string(value));
    }

    // Waits until this process has run idle for a while: three fifths of a second in a row in which
    // its threads together used less than a tenth of one processor.
    static void settle() {
        const auto deadline = Clock::now() + std::chrono::seconds(120);
        for (int quiet = 0; quiet < 3 && Clock::now() < deadline;) {
            const std::clock_t before = std::clock();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const double used = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
            quiet = used < 0.02 ? quiet + 1 : 0;
        }
    }

    // The library's elements, timed, and the heap they (with the SDK's records of them) take.
    int64_t loadElements(const std::shared_ptr<Library>& library, size_t expected, const std::string& what,
                         Library::Elements& kept) {
        malloc_trim(0);
        const auto before = static_cast<int64_t>(heapInUse());
        const auto started = Clock::now();
        auto elements = library->elements({});
        if (elements.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << what << ": no element list";
            return 0;
        }
        const double took = msSince(started);
        EXPECT_LT(took, kHostBound.count()) << what << ": the element list within the host's bound";
        auto result = elements.get();
        if (!result.isValid()) {
            ADD_FAILURE() << what << ": " << codeOf(result);
            return 0;
        }
        kept = result.value();
        EXPECT_EQ(kept.size(), expected) << what;
        report(what + ": element list", took, "ms");
        const int64_t grown = static_cast<int64_t>(heapInUse()) - before;
        report(what + ": SDK heap per element", static_cast<double>(grown) / expected, "bytes");
        return grown;
    }
};

TEST_F(Scale, ListsAndLoadsLargeLibrariesWithinTheHostsBound) {
    const auto seedStarted = Clock::now();
    const lumo::test::SeededStore seeded =
        lumo::test::seedDataFolder(data.path(), {kLibraries, kElements, {kLarge, kSmall}, kGroups});
    report("seeding the data folder", msSince(seedStarted), "ms");
    registerLibraryProcess();
    initialize();

    // The first list launches the library process, which reads the whole store.
    auto started = Clock::now();
    auto first = manager->libraries({}, {});
    ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto firstResult = first.get();
    ASSERT_TRUE(firstResult.isValid()) << codeOf(firstResult);
    report("first library list (launch and start-up included)", msSince(started), "ms");
    ASSERT_EQ(firstResult.value().size(), kLibraries);

    started = Clock::now();
    auto listed = manager->libraries({}, {});
    ASSERT_EQ(listed.wait_for(kHostBound), std::future_status::ready) << "library list";
    auto libraries = listed.get();
    ASSERT_TRUE(libraries.isValid()) << codeOf(libraries);
    const double listTook = msSince(started);
    report("library list of 1,000", listTook, "ms");
    EXPECT_LT(listTook, kHostBound.count());

    // Asked at once, while whatever the SDK does after its first list may still be under way: a library
    // of the ordinary size lists its elements within the host's bound.
    for (const auto& library : libraries.value()) {
        if (library->id() != seeded.libraryIds[2])
            continue;
        started = Clock::now();
        auto early = library->elements({});
        ASSERT_EQ(early.wait_for(kHostBound), std::future_status::ready) << "element list at start-up";
        const auto earlyList = early.get();
        ASSERT_TRUE(earlyList.isValid()) << codeOf(earlyList);
        EXPECT_FALSE(earlyList.value().empty());
        report("an ordinary library's element list right after the first list", msSince(started), "ms");
    }

    // Once it knows the libraries, the SDK reads each of them again; what follows is measured after that.
    started = Clock::now();
    settle();
    report("the SDK's reading of every library after the first list", msSince(started), "ms");

    std::shared_ptr<Library> large, small;
    for (const auto& library : libraries.value()) {
        if (library->id() == seeded.libraryIds[0])
            large = library;
        if (library->id() == seeded.libraryIds[1])
            small = library;
    }
    ASSERT_TRUE(large && small);

    Library::Elements smallElements, largeElements;
    const int64_t smallHeap = loadElements(small, kSmall, "1,000-element library", smallElements);
    const int64_t largeHeap = loadElements(large, kLarge, "10,000-element library", largeElements);
    // Linear: ten times the elements take about ten times the memory.
    const double perSmall = static_cast<double>(smallHeap) / kSmall;
    const double perLarge = static_cast<double>(largeHeap) / kLarge;
    EXPECT_GT(perLarge, perSmall * 0.5) << perSmall << " " << perLarge;
    EXPECT_LT(perLarge, perSmall * 2.0) << perSmall << " " << perLarge;

    started = Clock::now();
    auto ordered = large->orderedNodes("$default");
    ASSERT_EQ(ordered.wait_for(kHostBound), std::future_status::ready) << "ordered nodes";
    auto nodes = ordered.get();
    ASSERT_TRUE(nodes.isValid()) << codeOf(nodes);
    report("10,000-element library: ordered nodes", msSince(started), "ms");
    // The top-level groups, then the half of the elements that is in no group.
    EXPECT_EQ(nodes.value().size(), kGroups + kLarge / 2);

    // Asked again, the elements come from what the SDK holds.
    started = Clock::now();
    auto again = large->elements({});
    ASSERT_EQ(again.wait_for(kHostBound), std::future_status::ready);
    EXPECT_EQ(again.get().value().size(), kLarge);
    report("10,000-element library: element list again", msSince(started), "ms");

    for (const uint64_t process : libraryProcessesHeard())
        report("library process resident memory per element",
               static_cast<double>(residentBytes(process)) / kElements, "bytes");
}

} // namespace
