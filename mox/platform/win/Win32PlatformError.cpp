/*
 * Turns Windows error codes, both Win32 codes and HRESULTs, into Error objects and reads the code
 * back out of an error chain. The check functions and setErrorFromLastError go through
 * setWin32PlatformError to makeWin32PlatformError, which asks the system for the message text and
 * also sends it to a process-wide debug sink.
 */
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PlatformError.h>
#include <OrvexMox/TextConversion.h>
#include <atomic>
#include <cstdio>
#include <windows.h>

namespace OrvexMox {

namespace {

void writeToDebugger(const wchar_t* text) {
    OutputDebugStringW(text);
}

// Atomic, so the sink can be swapped while other threads are reporting errors.
std::atomic<Detail::DebugOutputSink> debugOutputSink{&writeToDebugger};

// No insert arguments are passed, so placeholders such as %1 must be left in the text unexpanded.
constexpr DWORD kMessageFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
constexpr DWORD kNeutralLanguage = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
constexpr DWORD kMessageBufferSize = 256;

} // namespace

namespace Detail {
DebugOutputSink setDebugOutputSink(DebugOutputSink sink) {
    // The previous sink is returned so that the caller can put it back.
    return debugOutputSink.exchange(sink);
}
} // namespace Detail

Win32PlatformErrorImpl::Win32PlatformErrorImpl(uint32_t platformCode, const std::string& description)
    : Win32PlatformError(static_cast<int32_t>(platformCode), description)
    , mPlatformCode(platformCode) {}

Win32PlatformErrorImpl::~Win32PlatformErrorImpl() = default;

std::shared_ptr<Error::DescriptionEntries> Win32PlatformErrorImpl::descriptionEntries() const {
    auto entries = std::make_shared<DescriptionEntries>();
    // A set top bit marks a failed HRESULT. 0x80070005 is listed as that hex value and, since its
    // upper half is 0x8007, also as win32 error 5; a plain 5 gives only the win32 entry.
    if (static_cast<int32_t>(mPlatformCode) < 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%lx", static_cast<unsigned long>(mPlatformCode));
        (*entries)["hresult"] = hex;
        if ((mPlatformCode >> 16) == 0x8007) {
            (*entries)["win32 error"] = std::to_string(mPlatformCode & 0xFFFF);
        }
    } else {
        (*entries)["win32 error"] = std::to_string(mPlatformCode);
    }
    if (!description().empty()) {
        (*entries)["description"] = description();
    }
    return entries;
}

std::shared_ptr<Error> makeWin32PlatformError(uint32_t code) {
    wchar_t message[kMessageBufferSize];
    // Returns 0 when the code has no system message or the text does not fit the buffer; the
    // description then stays empty.
    DWORD length =
        FormatMessageW(kMessageFlags, nullptr, code, kNeutralLanguage, message, kMessageBufferSize, nullptr);
    if (length >= 2 && message[length - 2] == L'\r' && message[length - 1] == L'\n') {
        length -= 2;
    }
    std::string description;
    if (length != 0) {
        description = utf16ToUtf8(std::wstring(message, length));
    }
    auto error = std::make_shared<Win32PlatformErrorImpl>(code, description);
    if (length != 0) {
        // The length excludes the terminator, so this index is inside the buffer; it also cuts off
        // the trimmed line break for the sink.
        message[length] = L'\0';
        debugOutputSink.load()(message);
    } else {
        debugOutputSink.load()(L"Unformated error\n");
    }
    return error;
}

void setWin32PlatformError(uint32_t code, std::shared_ptr<Error>* out) {
    // With no receiver the error is not even built, so nothing reaches the debug sink either.
    if (out != nullptr) {
        *out = makeWin32PlatformError(code);
    }
}

void setErrorFromLastError(std::shared_ptr<Error>* out) {
    // Must run right after the failing call, before another API call replaces the last error.
    setWin32PlatformError(GetLastError(), out);
}

bool checkWin32Result(int32_t result, std::shared_ptr<Error>* out) {
    if (result != 0) {
        return true;
    }
    setErrorFromLastError(out);
    return false;
}

bool checkHResult(int32_t result, std::shared_ptr<Error>* out) {
    // Success codes other than 0 pass as well, for example S_FALSE, which is 1.
    if (result >= 0) {
        return true;
    }
    setWin32PlatformError(static_cast<uint32_t>(result), out);
    return false;
}

bool getPlatformErrorCode(const std::shared_ptr<Error>& error, uint32_t* code) {
    if (!error) {
        return false;
    }
    const auto found = error->findErrorInChainWithDomain(kPlatformErrorDomain);
    if (!found || code == nullptr) {
        return false;
    }
    // Other error types in this domain keep only the signed code; the cast restores the bits, so
    // -2147024891 becomes 0x80070005.
    const auto* impl = dynamic_cast<const Win32PlatformErrorImpl*>(found.get());
    *code = impl != nullptr ? impl->platformCode() : static_cast<uint32_t>(found->storedCode());
    return true;
}

} // namespace OrvexMox
