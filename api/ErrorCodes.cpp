/*
 * Turns failures into the host's error codes and writes a record of them on the way. One path
 * starts from an SDK error object, the other from a caught exception, which is first sorted into
 * such an error or a plain text. Both share one writer that feeds the log and the debug trace, and
 * both swallow what it throws, so the code reaches the caller even when logging fails.
 */
#include "ErrorCodes.h"

#include <dovizoz/Debug.h>
#include <dovizoz/Logging.h>
#include <dovizoz/Serialization.h>
#include <dovizoz/Threads.h>
#include <exception>
#include <orvexLumoLib/Error.h>
#include <string>

namespace LumoLibManager::detail {

namespace {

using namespace _orvexLumoLib;

void writeFailure(int64_t sdkCode, const std::string& description, TraceSwitch& traceSwitch,
                  const FailureSource& where) {
    // The log and the trace are switched separately, so a failure may go to both, to one or to
    // neither.
    if (dovizoz::logging::LoggingIsEnabled()) {
        auto record = std::make_shared<dovizoz::logging::LogMessage>();
        record->severity = kFailureSeverity;
        record->category = kLogCategory;
        record->threadId = dovizoz::threads::GetCurrentThreadID();
        record->time = dovizoz::logging::CurrentLogTime();
        record->text = "Request ended in failure";
        record->AddProperty("underlyingErrorCode", sdkCode);
        record->AddProperty("underlyingErrorDescription", description);
        record->source = {where.file, where.line, where.function};
        dovizoz::logging::Log(std::move(record));
    }
    if (traceSwitch.enabled()) {
        dovizoz::debug::Trace(kFailureTraceLevel, kLogCategory,
                              "Request ended in failure, underlyingErrorCode: " +
                                  dovizoz::serialization::GetJSONUTF8String(sdkCode, false) +
                                  ", underlyingErrorDescription: " +
                                  dovizoz::serialization::GetJSONUTF8String(description, false) + "\r\n");
    }
}

} // namespace

ErrorCode errorCodeForSdkCode(int32_t sdkCode) {
    switch (sdkCode) {
    case kErrorNoSuchElement:
        return ElementNotFound;
    case kErrorLocalStorageModeUnsupported:
    case kErrorCreateLibrariesFolderFailed:
    case kErrorCreateLibraryFolderFailed:
        return StorageError;
    case kErrorHTTPConnectionError:
    case kErrorHTTPRequestCanceled:
    case kErrorUnexpectedHTTPResponse:
        return NetworkError;
    case kErrorReadOnly:
        return ReadOnly;
    case kErrorNoLoggedInUser:
    case kErrorNoLibraryAccess:
        return UserNotAuthorized;
    // Codes without a case of their own end here, kErrorNone among them, so a failure without a
    // real code still counts as a failure.
    default:
        return UnknownError;
    }
}

bool TraceSwitch::enabled() {
    const int64_t changeCount = dovizoz::debug::TraceChangeCount();
    // The setting is looked up again only when the change count has moved. With 3 seen and 4
    // current, the exchange stores 4 and returns 3, so it is reloaded; the next call finds 4 and
    // uses the stored value.
    if (_seenChangeCount.exchange(changeCount) != changeCount) {
        _enabled.store(dovizoz::debug::TraceEnabled(kLogCategory, kFailureTraceLevel, true));
    }
    return _enabled.load();
}

ErrorCode mapFailure(const std::shared_ptr<OrvexMox::Error>& error, TraceSwitch& traceSwitch,
                     const FailureSource& where) noexcept {
    // A null error is still a failure: it gives UnknownError and is recorded with code -1 and an
    // empty text.
    const ErrorCode code = error ? errorCodeForSdkCode(error->code()) : UnknownError;
    try {
        // The code's own text, not the error's description: the record names the kind of failure.
        writeFailure(error ? error->code() : -1, error ? errorMessage(error->code(), nullptr) : std::string(),
                     traceSwitch, where);
    } catch (...) {
        // Logging must not turn a reported failure into a thrown one.
    }
    return code;
}

ErrorCode mapEscapedFailure(std::exception_ptr failure) noexcept {
    // Static, so that the cached trace setting is kept from one call to the next.
    static TraceSwitch traceSwitch;
    std::shared_ptr<OrvexMox::Error> error;
    // What was thrown when it is no error of the SDK's: the record then says what it was.
    std::string thrownText = "an exception of unknown type";
    try {
        // Rethrowing is the way to find the type behind the pointer, which must not be null.
        std::rethrow_exception(failure);
    } catch (const std::shared_ptr<OrvexMox::Error>& thrown) {
        // A thrown null pointer is replaced by an error with kErrorNone, so that it still takes
        // the SDK's route below.
        error = thrown ? thrown : createError(kErrorNone, nullptr);
    } catch (const std::shared_ptr<orvexLumoLib::_Error>& thrown) {
        // This needs its own handler, because a catch does not convert one shared_ptr type to
        // another.
        error = thrown ? thrown : createError(kErrorNone, nullptr);
    } catch (const std::exception& thrown) {
        thrownText = thrown.what();
    } catch (...) {
    }
    if (error) {
        return mapFailure(error, traceSwitch, FailureSource::current());
    }
    try {
        writeFailure(kErrorNone, thrownText, traceSwitch, FailureSource::current());
    } catch (...) {
        // Logging must not turn a reported failure into a thrown one.
    }
    return UnknownError;
}

} // namespace LumoLibManager::detail
