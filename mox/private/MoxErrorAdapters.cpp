#include <OrvexMox/Logging.h>
#include <OrvexMox/MoxErrorAdapters.h>
#include <OrvexMox/MoxErrorUtilities.h>

namespace OrvexMox {

namespace {

constexpr char kWrapDomain[] = "mox.eror";
constexpr char kWrapperDescription[] = "Wrapper for unexpected non-MoxError.";

// The foreign error, logged and wrapped. Never throws: a failure to log is ignored, and when the wrapper
// cannot be made the foreign error is passed on as it is.
std::shared_ptr<Error> wrapForeignError(const std::shared_ptr<Error>& foreign,
                                        const char* function) noexcept {
    try {
        if (isLoggingEnabled(kWrapDomain, MOX_LOG_LEVEL_ERROR)) {
            Logger::Stream message;
            message << "Non-MoxError did not get wrapped correctly: " << foreign;
            log(kWrapDomain, MOX_LOG_LEVEL_ERROR, "MoxErrorUtilities.cpp", __LINE__, function,
                message.str().c_str());
        }
    } catch (...) {
    }
    try {
        return makeMoxError(kMoxErrorUnexpected, kWrapperDescription, foreign);
    } catch (...) {
        return foreign;
    }
}

} // namespace

MoxErrorAdapter::MoxErrorAdapter(std::shared_ptr<Error>* target)
    : outError(target) {}

MoxErrorAdapter::~MoxErrorAdapter() {
    if (outError == nullptr) {
        return;
    }
    if (!error && *outError) {
        error = isMoxError(*outError) ? *outError : wrapForeignError(*outError, "~MoxErrorAdapter");
    }
    *outError = error;
}

MoxErrorReverseAdapter::MoxErrorReverseAdapter(std::shared_ptr<Error>* target)
    : outError(target) {}

MoxErrorReverseAdapter::~MoxErrorReverseAdapter() {
    if (outError == nullptr || !error) {
        return;
    }
    *outError = isMoxError(error) ? error : wrapForeignError(error, "~MoxErrorReverseAdapter");
}

} // namespace OrvexMox
