#pragma once

// The host's codes for failed SDK results, and the log record and trace line each mapped failure writes
// through the core library.

#include <LumoLibManager/Types.h>
#include <OrvexMox/Error.h>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <orvexLumoLib/ValueOrError.h>

namespace LumoLibManager::detail {

inline constexpr char kLogCategory[] = "LumoLibManager";
inline constexpr int kFailureSeverity = 4;
inline constexpr int kFailureTraceLevel = 4;

/// The host's code for an SDK error code; the error's domain plays no part.
ErrorCode errorCodeForSdkCode(int32_t sdkCode);

/// Whether failures are traced, asked again only when the core library's trace settings change.
class TraceSwitch {
public:
    bool enabled();

private:
    std::atomic<int64_t> _seenChangeCount{-1};
    std::atomic<bool> _enabled{false};
};

/// Where a failure was mapped. The compilers' builtins rather than std::source_location, which the
/// standard library of the clang builds lacks.
struct FailureSource {
    const char* file;
    uint32_t line;
    const char* function;

    static constexpr FailureSource current(const char* file = __builtin_FILE(),
                                           uint32_t line = __builtin_LINE(),
                                           const char* function = __builtin_FUNCTION()) {
        return {file, line, function};
    }
};

/// Logs and traces a failure and gives its host code; an empty error stands for a result that was never
/// set (code -1, mapped to UnknownError). Throws nothing.
ErrorCode mapFailure(const std::shared_ptr<OrvexMox::Error>& error, TraceSwitch& traceSwitch,
                     const FailureSource& where) noexcept;

/// The host code of a failed result, logged as it is mapped. Each value type keeps its own trace switch.
template <typename T>
ErrorCode ValueOrErrorToErrorCode(const orvexLumoLib::ValueOrError<T>& result) noexcept {
    static TraceSwitch traceSwitch;
    return mapFailure(result.error(), traceSwitch, FailureSource::current());
}

/// The host code of what an exported function caught, logged like a failed result: an SDK error with its
/// code, anything else as the unknown error 0.
ErrorCode mapEscapedFailure(std::exception_ptr failure) noexcept;

} // namespace LumoLibManager::detail
