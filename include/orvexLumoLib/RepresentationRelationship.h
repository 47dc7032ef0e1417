#pragma once

#include <cstdint>

namespace orvexLumoLib {

// How a representation relates to its element. The numeric values travel between the SDK layers as
// one byte, so they must not change.
enum eRepresentationRelationship : uint8_t {
    kPrimary = 0,
    kRendition = 1,
    kAlternate = 2,
    kChild = 3,
    kInvalid = 4, // not attached to an element, or an unknown text from the service
};

} // namespace orvexLumoLib
