/*
 * Supplies the exception for unwrapping an empty optional and prints optional strings, showing a
 * fixed placeholder where there is no value.
 */
#include "OrvexMox/Optional.h"

namespace OrvexMox {

namespace Detail {

void throwInvalidOptionalAccess() {
    throw std::runtime_error("Assertion failed: isValid() -- attempting to unwrap an invalid optional");
}

} // namespace Detail

std::ostream& operator<<(std::ostream& out, const Optional<std::string>& optional) {
    if (optional.isValid()) {
        out << optional.value();
    } else {
        out << "{Empty Optional Value}";
    }
    return out;
}

} // namespace OrvexMox
