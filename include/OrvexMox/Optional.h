#pragma once

// A value that may be absent. Absence is not an error: an optional carries no error information.

#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace OrvexMox {

namespace Detail {

// Raised by guarded accesses outside `Optional` itself (the members of `Optional` throw
// std::runtime_error instead).
class bad_optional_access : public std::exception {
public:
    bad_optional_access() = default;
    bad_optional_access(const bad_optional_access&) = default;
    bad_optional_access& operator=(const bad_optional_access&) = default;
    ~bad_optional_access() override = default;
    const char* what() const noexcept override { return "OrvexMox::bad_optional_access"; }
};

[[noreturn]] void throwInvalidOptionalAccess();

} // namespace Detail

template <typename T>
class Optional {
public:
    using value_type = T;

    Optional() noexcept {}
    Optional(const T& value) { construct(value); }
    Optional(T&& value) { construct(std::move(value)); }
    // From anything a T can be made of, such as a string literal for an optional string.
    template <typename U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
             !std::is_same_v<std::remove_cvref_t<U>, Optional>) explicit(!std::is_convertible_v<U&&, T>)
        Optional(U&& value) {
        construct(std::forward<U>(value));
    }

    Optional(const Optional& other) {
        if (other.mValid) {
            construct(other.mStorage.value);
        }
    }

    // A moved-from source stays valid and holds the moved-from value, as the value type leaves it.
    Optional(Optional&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (other.mValid) {
            construct(std::move(other.mStorage.value));
        }
    }

    ~Optional() { reset(); }

    Optional& operator=(const Optional& other) {
        if (this == &other) {
            return *this;
        }
        if (!other.mValid) {
            reset();
        } else if (mValid) {
            mStorage.value = other.mStorage.value;
        } else {
            construct(other.mStorage.value);
        }
        return *this;
    }

    Optional& operator=(Optional&& other) noexcept(
        std::is_nothrow_move_constructible_v<T>&& std::is_nothrow_move_assignable_v<T>) {
        if (this == &other) {
            return *this;
        }
        if (!other.mValid) {
            reset();
        } else if (mValid) {
            mStorage.value = std::move(other.mStorage.value);
        } else {
            construct(std::move(other.mStorage.value));
        }
        return *this;
    }

    Optional& operator=(T value) {
        if (mValid) {
            mStorage.value = std::move(value);
        } else {
            construct(std::move(value));
        }
        return *this;
    }

    void reset() noexcept {
        if (mValid) {
            mValid = false;
            mStorage.value.~T();
        }
    }

    bool isValid() const noexcept { return mValid; }
    explicit operator bool() const noexcept { return mValid; }
    bool operator!() const noexcept { return !mValid; }

    T& value() & {
        check();
        return mStorage.value;
    }
    const T& value() const& {
        check();
        return mStorage.value;
    }
    T&& value() && {
        check();
        return std::move(mStorage.value);
    }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return std::addressof(value()); }
    const T* operator->() const { return std::addressof(value()); }

    T valueOr(const T& defaultValue) const { return mValid ? mStorage.value : defaultValue; }

    // The producer is called only when the optional is empty.
    T valueOr(const std::function<T()>& producer) const { return mValid ? mStorage.value : producer(); }

    // No copy: the result refers to the held value or to `defaultValue` itself.
    T& valueRefOr(T& defaultValue) { return mValid ? mStorage.value : defaultValue; }
    const T& valueRefOr(const T& defaultValue) const { return mValid ? mStorage.value : defaultValue; }

private:
    template <typename... Args>
    void construct(Args&&... args) {
        ::new (static_cast<void*>(std::addressof(mStorage.value))) T(std::forward<Args>(args)...);
        mValid = true;
    }

    void check() const {
        if (!mValid) {
            Detail::throwInvalidOptionalAccess();
        }
    }

    union Storage {
        Storage() noexcept {}
        ~Storage() {}
        T value;
    } mStorage;
    bool mValid = false;
};

// Two empty optionals are equal; `hasSameValue` asks for two equal values.
template <typename T>
bool operator==(const Optional<T>& a, const Optional<T>& b) {
    if (a.isValid() != b.isValid()) {
        return false;
    }
    return !a.isValid() || a.value() == b.value();
}

template <typename T>
bool operator!=(const Optional<T>& a, const Optional<T>& b) {
    return !(a == b);
}

template <typename T>
bool hasSameValue(const Optional<T>& a, const Optional<T>& b) {
    return a.isValid() && b.isValid() && a.value() == b.value();
}

std::ostream& operator<<(std::ostream& out, const Optional<std::string>& optional);

} // namespace OrvexMox
