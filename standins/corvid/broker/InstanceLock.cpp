/*
 * Holds a file exclusively through the operating system, by an unshared open on Windows and by
 * flock elsewhere. acquire keeps the handle only on success, and the destructor closes it, which
 * ends the hold but leaves the file in place.
 */
#include "InstanceLock.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace orvex::corvid::detail {

#if defined(_WIN32)

InstanceLock::~InstanceLock() {
    if (handle_) {
        CloseHandle(handle_);
    }
}

bool InstanceLock::acquire(const std::filesystem::path& file) {
    // Opened without sharing: a second opener fails until this handle is closed or the process ends.
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    handle_ = handle;
    return true;
}

#else

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool InstanceLock::acquire(const std::filesystem::path& file) {
    // Close-on-exec keeps a program started from this process from inheriting the descriptor and
    // with it the lock.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

#endif

} // namespace orvex::corvid::detail
