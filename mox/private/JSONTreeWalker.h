#pragma once

#include <OrvexMox/JSONValueImpl.h>

namespace OrvexMox {

// Walks over large trees stall on every node that is not in the cache yet; asking for the nodes a
// few steps ahead lets those loads overlap.
constexpr std::size_t kNodePrefetchDistance = 8;

inline void prefetchNode(const void* node) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(node);
#endif
}

// Prefetches the nodes of the first children of a range of children, and later the one that is
// kNodePrefetchDistance ahead of the child being visited.
inline const JSONValueImpl* childNode(const std::shared_ptr<JSONValueImpl>& child) {
    return child.get();
}
inline const JSONValueImpl* childNode(const JSONObjectImpl::Members::value_type& entry) {
    return entry.second.get();
}

template <class Iterator>
void prefetchFirst(Iterator next, Iterator end) {
    for (std::size_t i = 0; next != end && i < kNodePrefetchDistance; ++i, ++next)
        prefetchNode(childNode(*next));
}

template <class Iterator>
void prefetchAhead(Iterator next, Iterator end) {
    if (end - next > static_cast<std::ptrdiff_t>(kNodePrefetchDistance))
        prefetchNode(childNode(next[kNodePrefetchDistance]));
}

// A walk that reads what each node points to (a string's text, a collection's entries) stalls on
// that too: once a node that was asked for ahead has arrived, its payload can be asked for as well.
constexpr std::size_t kPayloadPrefetchDistance = kNodePrefetchDistance / 2;

inline void prefetchPayload(const JSONValueImpl& node) {
    switch (node.valueType()) {
    case JSONValue::ValueType::String:
        prefetchNode(static_cast<const StringValueImpl&>(node).value().data());
        break;
    case JSONValue::ValueType::Array: {
        const auto& array = static_cast<const JSONArrayImpl&>(node);
        if (array.count() != 0)
            prefetchNode(&*array.begin());
        break;
    }
    case JSONValue::ValueType::Object: {
        const auto& object = static_cast<const JSONObjectImpl&>(node);
        if (!object.isEmpty())
            prefetchNode(&*object.begin());
        break;
    }
    default:
        break;
    }
}

// And the nodes of a collection's first children, once its entries have arrived.
constexpr std::size_t kGrandchildPrefetchDistance = kPayloadPrefetchDistance / 2;

inline void prefetchFirstGrandchildren(const JSONValueImpl& node) {
    switch (node.valueType()) {
    case JSONValue::ValueType::Array: {
        const auto& array = static_cast<const JSONArrayImpl&>(node);
        prefetchFirst(array.begin(), array.end());
        break;
    }
    case JSONValue::ValueType::Object: {
        const auto& object = static_cast<const JSONObjectImpl&>(node);
        prefetchFirst(object.begin(), object.end());
        break;
    }
    default:
        break;
    }
}

// prefetchAhead, the payload of the child kPayloadPrefetchDistance ahead, and the first children of
// the one kGrandchildPrefetchDistance ahead.
template <class Iterator>
void prefetchAheadWithPayload(Iterator next, Iterator end) {
    prefetchAhead(next, end);
    const auto left = end - next;
    if (left > static_cast<std::ptrdiff_t>(kPayloadPrefetchDistance))
        prefetchPayload(*childNode(next[kPayloadPrefetchDistance]));
    if (left > static_cast<std::ptrdiff_t>(kGrandchildPrefetchDistance))
        prefetchFirstGrandchildren(*childNode(next[kGrandchildPrefetchDistance]));
}

// Whole-tree operations over the node classes, each with an explicit work list, so that the depth
// of a tree never becomes the depth of the call stack.
class JSONTreeWalker {
public:
    // Deep equality; Integer and Decimal compare by exact numeric value.
    static bool equal(const JSONValueImpl& left, const JSONValueImpl& right);
    // Fills `target`, an empty collection of the same type as `source`, with a deep copy of the
    // children of `source`: collections are duplicated, scalars and Nulls shared.
    static void copyInto(const JSONValueImpl& source, JSONValueImpl& target);
};

} // namespace OrvexMox
