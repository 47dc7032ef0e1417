#pragma once

// Makes sure that one broker at most serves a messaging home: the lock is held for the broker's life
// and given back by the system when the broker dies.

#include <filesystem>

namespace orvex::corvid::detail {

class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // False when another process holds the lock, or the lock file cannot be made.
    bool acquire(const std::filesystem::path& file);

private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

} // namespace orvex::corvid::detail
