#include "queues/MainQueueCheck.h"

#include <OrvexMox/Logging.h>
#include <string>

namespace _orvexLumoLib {

bool assertOnMainQueue(const char* function, const char* file, int line) noexcept {
    const std::uint32_t id = currentTaskQueueId;
    if (id == kMainTaskQueueId) {
        return true;
    }
    try {
        OrvexMox::Detail::logAssertion("currentTaskQueueId == kMainTaskQueueId",
                                       "A main-queue member ran on queue " + std::to_string(id), file, line,
                                       function);
    } catch (...) {
        // The check must never be what fails: without memory for the text it stays silent.
    }
    return false;
}

} // namespace _orvexLumoLib
