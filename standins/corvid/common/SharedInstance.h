#pragma once

// The one instance per process that every GetInstance shares until the matching ReleaseInstance.
// Instances given back are kept, never destroyed, so that a caller that still holds the pointer after
// the last release reaches a stopped object instead of freed memory.

#include <memory>
#include <mutex>
#include <vector>

namespace orvex::corvid::detail {

template <typename T>
class SharedInstance {
public:
    // The live instance, made by `make` (a std::unique_ptr<T>, empty on failure) when there is none.
    template <typename Make>
    T* acquire(Make&& make) {
        std::lock_guard lock(mutex_);
        if (!live_) {
            std::unique_ptr<T> made = make();
            if (!made) {
                return nullptr;
            }
            live_ = made.get();
            kept_.push_back(std::move(made));
            references_ = 0;
        }
        ++references_;
        return live_;
    }

    enum class Release { NoInstance, StillShared, Last };
    // On Last, `last` is the instance that nobody shares any more.
    Release release(T** last) {
        std::lock_guard lock(mutex_);
        if (!live_) {
            return Release::NoInstance;
        }
        if (--references_ > 0) {
            return Release::StillShared;
        }
        *last = live_;
        live_ = nullptr;
        return Release::Last;
    }

    T* live() const {
        std::lock_guard lock(mutex_);
        return live_;
    }

private:
    mutable std::mutex mutex_;
    T* live_ = nullptr;
    int references_ = 0;
    std::vector<std::unique_ptr<T>> kept_;
};

} // namespace orvex::corvid::detail
