#pragma once

#include <OrvexMox/JSONValueImpl.h>
#include <cstddef>
#include <memory>

namespace mox_json_test {

// An array nested `depth` levels deep, built without recursion (and without text, which may nest only
// so deep).
inline std::shared_ptr<OrvexMox::JSONArrayImpl> nestedArray(std::size_t depth) {
    auto root = OrvexMox::JSONArrayImpl::create();
    auto innermost = root;
    for (std::size_t level = 1; level < depth; ++level) {
        auto child = OrvexMox::JSONArrayImpl::create();
        innermost->appendChild(child);
        innermost = child;
    }
    return root;
}

} // namespace mox_json_test
