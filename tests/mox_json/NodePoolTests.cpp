#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONValue.h>
#include <OrvexMox/JSONValueImpl.h>
#include <OrvexMox/NodePool.h>
#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace OrvexMox {
namespace {

struct Counted {
    explicit Counted(std::atomic<int>& live, int value)
        : live_(live)
        , value_(value) {
        ++live_;
    }
    ~Counted() { --live_; }
    std::atomic<int>& live_;
    int value_;
    char padding[40] = {};
};

TEST(NodePool, BlocksOutliveTheirPoolAndGoOnAnyThread) {
    std::atomic<int> live{0};
    std::vector<std::shared_ptr<Counted>> made;
    {
        NodePool pool;
        // Enough to fill several slabs, and blocks of every alignment a node may need.
        for (int i = 0; i < 5000; ++i)
            made.push_back(makeShared<Counted>(&pool, live, i));
        for (std::size_t alignment : {1u, 2u, 4u, 8u, 16u}) {
            void* block = pool.allocate(3, alignment);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << alignment;
            NodePool::release(block);
        }
    }
    EXPECT_EQ(live, 5000);
    for (int i = 0; i < 5000; ++i)
        EXPECT_EQ(made[static_cast<std::size_t>(i)]->value_, i);

    // Released from four threads at once, in interleaved order, so that each slab's last block goes
    // on whichever thread gets there last.
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t) {
        threads.emplace_back([&made, t] {
            for (std::size_t i = t; i < made.size(); i += 4)
                made[i].reset();
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(live, 0);
}

TEST(NodePool, RequestsTooLargeForASlabComeFromTheHeap) {
    NodePool pool;
    NodePoolAllocator<char> allocator(pool);
    char* large = allocator.allocate(NodePool::kLargestBlock + 1);
    large[NodePool::kLargestBlock] = 'x';
    char* small = allocator.allocate(NodePool::kLargestBlock);
    small[NodePool::kLargestBlock - 1] = 'y';
    allocator.deallocate(large, NodePool::kLargestBlock + 1);
    allocator.deallocate(small, NodePool::kLargestBlock);
    EXPECT_EQ(makeShared<int>(nullptr, 7).use_count(), 1); // without a pool, the heap
}

// The nodes of a large parsed tree share slabs: parts kept after the rest is gone stay whole, also
// when the rest goes on other threads at the same time.
TEST(NodePool, PartsOfALargeTreeOutliveTheTree) {
    std::string text = "[";
    for (int i = 0; text.size() < 200000; ++i)
        text += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) +
                R"(,"name":"a name long enough for the heap","tags":["x","y"],"on":true})";
    text += "]";
    auto root = std::static_pointer_cast<JSONArrayImpl>(parseJSONString(text, nullptr));
    ASSERT_TRUE(root);
    std::vector<JSONValue> kept;
    for (std::size_t i = 0; i < root->count(); i += 97)
        kept.push_back(JSONValue::sharingNode(root->valueAtIndex(i)));
    const std::size_t count = root->count();

    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 3; ++t) {
        threads.emplace_back([copy = JSONValue::sharingNode(root)]() mutable { copy = JSONValue(); });
    }
    root.reset();
    for (auto& thread : threads)
        thread.join();

    for (std::size_t k = 0; k < kept.size(); ++k) {
        const JSONObject object = kept[k].jsonObjectValue();
        EXPECT_EQ(object.integerValueForKey("id").value(), static_cast<long long>(k * 97));
        EXPECT_EQ(object.stringValueForKey("name").value(), "a name long enough for the heap");
        EXPECT_EQ(object.jsonArrayValueForKey("tags").value().count(), 2u);
        EXPECT_TRUE(object.booleanValueForKey("on").value());
    }
    EXPECT_GT(count, 97u);
}

} // namespace
} // namespace OrvexMox
