/*
 * Maps three HTTP statuses to ready-made error objects, in a table that the first call builds and
 * later calls return by reference.
 */
#include "representation/RenditionStatusErrors.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

std::shared_ptr<OrvexMox::Error> sharedError(int32_t code) {
    auto error = createError(code, nullptr);
    error->markShared();
    return error;
}

} // namespace

const HTTPStatusErrors& renditionStatusErrors() {
    // Initialising a local static is thread-safe, so first calls may coincide.
    static const HTTPStatusErrors table{
        {503, predefinedError(kErrorBackEndUnreachable)},
        {504, sharedError(55)},
        {404, sharedError(54)},
    };
    return table;
}

} // namespace _orvexLumoLib
