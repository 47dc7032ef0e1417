// The localized tables of library names are still to be built: every locale gets the en_US name.

#include "foundation/LocalizedLibraryNames.h"

namespace _orvexLumoLib {

std::string defaultLibraryName(uint32_t) {
    return "Your Library";
}

} // namespace _orvexLumoLib
