/*
 * Checks shared by the record types; each reports failure by throwing an error with the code its
 * caller chose.
 */
#include "records/BackEndRecordChecks.h"

#include "foundation/StringUtilities.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

void validateRecordId(std::string& id, int code) {
    if (id.empty()) {
        throw createErrorWithMessage(code, "Library id cannot be empty string", nullptr);
    }
    // An id made up only of trimmed characters passes the first test, hence the second one after
    // trimming.
    id = trim(id, kTrimCharacters);
    if (id.empty()) {
        throw createErrorWithMessage(code, "Library trimmed id cannot be empty string", nullptr);
    }
}

void checkRecordImpl(const void* impl, int code) {
    if (impl == nullptr) {
        throw createErrorWithMessage(code, "_ptr == nullptr should never happened", nullptr);
    }
}

} // namespace _orvexLumoLib
