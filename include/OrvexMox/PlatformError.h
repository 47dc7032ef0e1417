#pragma once

// Errors of failed operating-system calls. On Windows they are platform errors carrying the Win32 error
// code or HRESULT and the system's message; on POSIX they are `PosixError`s carrying the errno value.

#include <OrvexMox/Error.h>
#include <cstdint>
#include <memory>

namespace OrvexMox {

/// Fills `out` (when given) with the error of the calling thread's last failed system call
/// (`GetLastError` on Windows, `errno` on POSIX). Call it before anything else can change that value.
void setErrorFromLastError(std::shared_ptr<Error>* out);

/// Finds the first platform error of the chain (the error itself first). Returns true and writes its code
/// to `*code` when one is found and `code` is not null; false otherwise, leaving `*code` alone.
bool getPlatformErrorCode(const std::shared_ptr<Error>& error, uint32_t* code);

#ifdef _WIN32

/// What every platform error of the Windows build is. Its code is `platformCode` read as signed, so an
/// HRESULT reporting failure is negative.
class Win32PlatformErrorImpl : public Win32PlatformError {
public:
    Win32PlatformErrorImpl(uint32_t platformCode, const std::string& description);
    ~Win32PlatformErrorImpl() override;

    /// "hresult" (hexadecimal) for a failure HRESULT, "win32 error" (decimal) for a Win32 code or one
    /// wrapped in an HRESULT of the 0x8007 family, then "description" when there is one.
    std::shared_ptr<DescriptionEntries> descriptionEntries() const override;

    uint32_t platformCode() const { return mPlatformCode; }

private:
    uint32_t mPlatformCode;
};

/// A platform error with the system's message for `code` (a Win32 error code or an HRESULT). The message,
/// or "Unformated error\n" when there is none, is also written to the debugger output.
std::shared_ptr<Error> makeWin32PlatformError(uint32_t code);

/// Stores `makeWin32PlatformError(code)` into `out`; nothing happens for a null `out`.
void setWin32PlatformError(uint32_t code, std::shared_ptr<Error>* out);

/// `result` is a BOOL: zero fills `out` from `GetLastError` and returns false.
bool checkWin32Result(int32_t result, std::shared_ptr<Error>* out);

/// `result` is an HRESULT: a negative one fills `out` and returns false.
bool checkHResult(int32_t result, std::shared_ptr<Error>* out);

namespace Detail {
/// Where the messages of new platform errors go; `OutputDebugStringW` unless replaced. Returns the
/// previous sink.
using DebugOutputSink = void (*)(const wchar_t* text);
DebugOutputSink setDebugOutputSink(DebugOutputSink sink);
} // namespace Detail

#else

/// Stores a `PosixError` of `errnoValue` into `out`; nothing happens for a null `out`.
void setPosixError(int errnoValue, std::shared_ptr<Error>* out);

/// `result` is the return value of a POSIX call: -1 fills `out` from `errno` and returns false.
bool checkPosixResult(int result, std::shared_ptr<Error>* out);

#endif

} // namespace OrvexMox
