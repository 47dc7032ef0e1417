/*
 * Supplies an empty content hash and the destructor for the public class.
 */
#include <orvexLumoLib/Representation.h>

namespace orvexLumoLib {

std::string Representation::contentHash() const {
    return {};
}

Representation::~Representation() = default;

} // namespace orvexLumoLib
