#pragma once

#include <cstdint>

namespace _orvexLumoLib {

// How a tree node takes a service record: copying its fields, or moving them out of a record that
// nothing else holds (that record is left emptied). A record held elsewhere is always copied.
enum class RecordUse : uint8_t {
    Copy,
    TakeWhenSoleHolder,
};

} // namespace _orvexLumoLib
