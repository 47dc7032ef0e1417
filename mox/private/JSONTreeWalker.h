#pragma once

#include <OrvexMox/JSONValueImpl.h>

namespace OrvexMox {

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
