/*
 * Reads the system clock and cuts the result down to whole seconds.
 */
#include "foundation/Clock.h"

#include <chrono>

namespace _orvexLumoLib {

int64_t secondsSinceEpoch() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace _orvexLumoLib
