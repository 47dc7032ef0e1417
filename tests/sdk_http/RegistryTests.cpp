/*
 * Covers two process-wide registries, one for requests with their transfers and one for completion
 * handlers, and the shared table from HTTP statuses to errors. In both registries create gives an
 * id, find turns it into an entry, and the entry numbers what is put into it. The tests mainly
 * hold the registries to one rule: what has been taken out, cancelled or called is gone, and a
 * second attempt reports that.
 */
#include "../support/FakeHTTPSession.h"
#include "http/CompletionHandlerRegistry.h"
#include "http/HTTPRequestRegistry.h"
#include "representation/RenditionStatusErrors.h"

#include <atomic>
#include <gtest/gtest.h>
#include <orvexLumoLib/Error.h>
#include <thread>
#include <vector>

using namespace _orvexLumoLib;

namespace {

// Counts cancels in a counter owned by the test, which must outlive the transfer. The count is
// kept outside so that it can be read after the registry has let the transfer go.
class CountingTransfer : public OrvexMox::HTTPTransferContext {
public:
    explicit CountingTransfer(std::atomic<int>& counter)
        : cancels(counter) {}
    void cancel() override { ++cancels; }
    void setProgressHandler(const OrvexMox::HTTPProgressHandler&) override {}
    std::atomic<int>& cancels;
};

// The process-wide tables are shared by every test of this program, so ids are compared relative to
// each other, not to 0.
TEST(HTTPRequestRegistry, EntriesAndRequestIds) {
    const auto first = HTTPRequestRegistry::create();
    const auto second = HTTPRequestRegistry::create();
    EXPECT_EQ(second.value, first.value + 1);
    auto* entry = HTTPRequestRegistry::find(first);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry, HTTPRequestRegistry::find(second));
    EXPECT_EQ(HTTPRequestRegistry::find({second.value + 1000}), nullptr);

    auto session = OrvexTest::FakeHTTPSession::make();
    const auto a = entry->add(session->createRequest("GET", "/a"));
    const auto b = entry->add(session->createRequest("GET", "/b"));
    // Request ids start at 0 within each entry, unlike the entry ids, which run on across the
    // whole process.
    EXPECT_EQ(a.value, 0u);
    EXPECT_EQ(b.value, 1u);
    EXPECT_TRUE(entry->contains(a));
    EXPECT_EQ(entry->getRequest(a)->getUrl(), "/a");
    EXPECT_EQ(entry->getContext(a), nullptr);

    std::atomic<int> cancels{0};
    auto transfer = std::make_shared<CountingTransfer>(cancels);
    // A request added without a transfer gets one later through replace. Insert, by contrast,
    // refuses an id that is already taken.
    EXPECT_TRUE(entry->replace(a, transfer));
    EXPECT_EQ(entry->getContext(a), transfer);
    EXPECT_FALSE(entry->insert(a, nullptr, nullptr));

    const auto removed = entry->remove(a);
    EXPECT_EQ(removed.second, transfer);
    EXPECT_EQ(entry->remove(a).first, nullptr);
    // A refused context is released, not kept.
    std::weak_ptr<CountingTransfer> watch = transfer;
    EXPECT_FALSE(entry->replace(a, std::move(transfer)));
    // `removed` still holds one reference to the transfer, so a count of 1 means that the refused
    // replace kept none.
    EXPECT_TRUE(watch.expired() || watch.use_count() == 1);

    // False because no transfer was attached to cancel, yet the request is removed all the same.
    EXPECT_FALSE(entry->cancel(b));
    EXPECT_FALSE(entry->contains(b));
    // Ids 0 and 1 are both free by now, but numbering goes on at 2: ids are not reused.
    EXPECT_EQ(entry->nextRequestId().value, 2u);
    EXPECT_FALSE(entry->erase(b));
}

TEST(HTTPRequestRegistry, CancelAllCancelsEveryTransferOnce) {
    auto* entry = HTTPRequestRegistry::find(HTTPRequestRegistry::create());
    std::atomic<int> cancels{0};
    entry->insert({10}, nullptr, std::make_shared<CountingTransfer>(cancels));
    entry->insert({11}, nullptr, std::make_shared<CountingTransfer>(cancels));
    entry->insert({12}, nullptr, nullptr);
    // Counts cancelled transfers, not entries: three are stored, two have a transfer, so the
    // answer is 2. The third is removed as well.
    EXPECT_EQ(entry->cancelAll(), 2u);
    EXPECT_EQ(cancels.load(), 2);
    EXPECT_FALSE(entry->contains({12}));
    EXPECT_EQ(entry->cancelAll(), 0u);
    EXPECT_EQ(entry->clear(), 0u);
}

TEST(Registries, CreateAndFindFromManyThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    // Made before the threads start, so every lookup must find it while four threads add 200
    // entries each to both registries.
    const auto known = CompletionHandlerRegistry::create();
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (t % 2 == 0) {
                    HTTPRequestRegistry::create();
                    CompletionHandlerRegistry::create();
                } else if (CompletionHandlerRegistry::find(known) == nullptr) {
                    ++missing;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Checked after the joins, when all lookups have been counted.
    EXPECT_EQ(missing.load(), 0);
}

TEST(CompletionHandlerRegistry, HandlersAreTakenOutOnce) {
    auto* entry = CompletionHandlerRegistry::find(CompletionHandlerRegistry::create());
    ASSERT_NE(entry, nullptr);
    std::vector<int32_t> codes;
    auto record = [&](RapidJsonOrError result) {
        codes.push_back(result.error() ? result.error()->storedCode() : 0);
    };
    const auto first = entry->addHandler(CompletionHandlerRegistry::JsonCompletion(record));
    const auto second = entry->addHandler(CompletionHandlerRegistry::JsonCompletion(record));
    entry->addHandler(CompletionHandlerRegistry::JsonCompletion(record));
    EXPECT_EQ(second.value, first.value + 1);

    EXPECT_TRUE(entry->callHandler(first, RapidJsonOrError(RapidJsonOrErrorImpl::fromErrorCode(21, "x"))));
    // The first call took the handler out, so this one finds nothing and adds no code.
    EXPECT_FALSE(entry->callHandler(first, RapidJsonOrError(RapidJsonOrErrorImpl::fromErrorCode(21, "x"))));
    // Two of the three handlers are left, and each gets code 16 after the single 21 from the
    // direct call.
    EXPECT_EQ(entry->failAllHandlers(predefinedError(kErrorManagerShut)), 2u);
    EXPECT_EQ(entry->handlerCount(), 0u);
    EXPECT_EQ(codes, (std::vector<int32_t>{21, 16, 16}));
}

TEST(RenditionStatusErrors, ThreeSharedErrors) {
    const auto& table = renditionStatusErrors();
    EXPECT_EQ(table.size(), 3u);
    // Compares pointers: the table holds the shared predefined error itself, not an equal copy.
    EXPECT_EQ(table.at(503), predefinedError(kErrorBackEndUnreachable));
    EXPECT_EQ(table.at(504)->storedCode(), 55);
    EXPECT_EQ(table.at(504)->description(), "Could not find any rendition in the cache");
    EXPECT_EQ(table.at(404)->storedCode(), 54);
    // Equal addresses show that each call returns the same table.
    EXPECT_EQ(&renditionStatusErrors().at(504), &table.at(504));
    EXPECT_EQ(table.count(500), 0u);

    auto session = OrvexTest::FakeHTTPSession::make();
    auto request = session->createRequest("GET", "/r");
    // Two rounds show that the mapped error is thrown as the same object each time and that the
    // table is unchanged by it.
    for (int i = 0; i < 2; ++i) {
        try {
            checkHTTPResponseWithErrorMap(request, OrvexTest::FakeHTTPResponse::make(504), table);
            FAIL() << "504 accepted";
        } catch (const std::shared_ptr<OrvexMox::Error>& error) {
            EXPECT_EQ(error, table.at(504));
        }
    }
}

} // namespace
