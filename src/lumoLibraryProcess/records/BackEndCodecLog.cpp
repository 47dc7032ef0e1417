#include "records/BackEndCodecLog.h"

#include <OrvexMox/Logging.h>

namespace _orvexLumoLib {

void logSkippedRecord(const char* kind, const std::shared_ptr<OrvexMox::Error>& error) {
    MOX_LOG("orvexLumoLib.backEndJson", OrvexMox::MOX_LOG_LEVEL_WARN,
            "left out an unreadable " << kind << " of the service's answer: "
                                      << (error ? error->description() : std::string("unexpected failure")));
}

} // namespace _orvexLumoLib
