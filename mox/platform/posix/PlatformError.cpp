/*
 * Turns errno values into Error objects and reads the number back out of an error chain. The
 * setters funnel into setPosixError, which does nothing when the caller passes no out pointer.
 */
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PlatformError.h>
#include <cerrno>

namespace OrvexMox {

void setPosixError(int errnoValue, std::shared_ptr<Error>* out) {
    if (out != nullptr) {
        *out = makePosixError(errnoValue);
    }
}

// Call this straight after the failing call, since any library call in between may change errno.
void setErrorFromLastError(std::shared_ptr<Error>* out) {
    setPosixError(errno, out);
}

// Only -1 counts as failure; other negative results pass as success and leave out untouched.
bool checkPosixResult(int result, std::shared_ptr<Error>* out) {
    if (result != -1) {
        return true;
    }
    setErrorFromLastError(out);
    return false;
}

bool getPlatformErrorCode(const std::shared_ptr<Error>& error, uint32_t* code) {
    if (!error) {
        return false;
    }
    const auto found = error->findErrorInChainWithDomain(kPosixErrorDomain);
    // A null code gives false even when the chain holds a POSIX error; on false, *code is never
    // written.
    if (!found || code == nullptr) {
        return false;
    }
    *code = static_cast<uint32_t>(found->storedCode());
    return true;
}

} // namespace OrvexMox
