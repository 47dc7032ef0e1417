#pragma once

// Builds node trees from a stream of value events, as a JSON reader delivers them, without
// recursion: finished values wait on one stack until their array or object ends, so that every
// collection is made at once with its final size.
//
// Numbers map as the text reader maps them (integers beyond the signed 64-bit range become
// Decimals), and a later member of an object replaces an earlier one of the same name. The nodes
// come from the pool given, if any; all trees of one builder share one node for each of null, true
// and false (scalars are immutable, and copies of them share their node anyway).
//
// Thread safety: one builder serves one thread at a time; the trees it hands out are fresh.

#include <OrvexMox/JSONValueImpl.h>
#include <OrvexMox/NodePool.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace OrvexMox {

class JSONTreeBuilder {
public:
    explicit JSONTreeBuilder(NodePool* pool = nullptr)
        : pool_(pool) {}
    JSONTreeBuilder(const JSONTreeBuilder&) = delete;
    JSONTreeBuilder& operator=(const JSONTreeBuilder&) = delete;

    void null() {
        push(shared(null_, [this] { return makeShared<JSONValueImpl>(pool_); }));
    }
    void boolean(bool value) {
        push(shared(value ? true_ : false_,
                    [this, value] { return makeShared<BooleanValueImpl>(pool_, value); }));
    }
    void integer(long long value) { push(makeShared<IntegerValueImpl>(pool_, value)); }
    void unsignedInteger(unsigned long long value);
    // A finite double.
    void decimal(double value) { push(makeShared<DecimalValueImpl>(pool_, value)); }
    void string(std::string_view text) { push(makeShared<StringValueImpl>(pool_, std::string(text))); }
    // The name of the next value, inside an object.
    void key(std::string_view name) { keys_.emplace_back(name); }
    void startObject() { open_.push_back({values_.size(), keys_.size(), true}); }
    void startArray() { open_.push_back({values_.size(), keys_.size(), false}); }
    // Ends the innermost open object or array (its members or elements are the values since it
    // started).
    void endObject();
    void endArray();

    // Open objects and arrays.
    std::size_t depth() const { return open_.size(); }
    // Whether the innermost open collection is an object, whose values need names.
    bool inObject() const { return !open_.empty() && open_.back().isObject; }
    // The value finished outside any object or array, or an empty pointer when there is none (or
    // more than one).
    std::shared_ptr<JSONValueImpl> take();

private:
    struct Open {
        std::size_t firstValue;
        std::size_t firstKey;
        bool isObject;
    };

    void push(std::shared_ptr<JSONValueImpl> node) { values_.push_back(std::move(node)); }
    template <class Make>
    static const std::shared_ptr<JSONValueImpl>& shared(std::shared_ptr<JSONValueImpl>& node, Make&& make) {
        if (!node)
            node = make();
        return node;
    }

    NodePool* pool_;
    std::vector<std::shared_ptr<JSONValueImpl>> values_;
    std::vector<std::string> keys_;
    std::vector<Open> open_;
    std::shared_ptr<JSONValueImpl> null_, true_, false_;
};

} // namespace OrvexMox
