#pragma once

// How the POSIX defaults report a failed system call: a PosixError of the errno value, and false.

#include <OrvexMox/PlatformError.h>
#include <cerrno>
#include <memory>
#include <system_error>

namespace OrvexMox::posix {

inline bool failWithErrno(std::shared_ptr<Error>* outError, int errorNumber) {
    setPosixError(errorNumber, outError);
    return false;
}

inline bool failWithLastErrno(std::shared_ptr<Error>* outError) {
    return failWithErrno(outError, errno);
}

inline bool failWithErrorCode(std::shared_ptr<Error>* outError, const std::error_code& code) {
    return failWithErrno(outError, code.value());
}

inline void resetError(std::shared_ptr<Error>* outError) {
    if (outError != nullptr)
        outError->reset();
}

} // namespace OrvexMox::posix
