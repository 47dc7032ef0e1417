#pragma once

// The result of every asynchronous SDK operation and of the SDK's fallible synchronous helpers.

#include <memory>
#include <orvexLumoLib/Error.h>
#include <type_traits>
#include <utility>

namespace orvexLumoLib {

/// Holds either a value or the error that prevented it. A result is a success exactly when it was made
/// from a value; a default-made one is a placeholder holding an error of code 60 of its own.
template <typename T>
class ValueOrError {
    static constexpr bool kHoldsErrors = std::is_same_v<T, std::shared_ptr<OrvexMox::Error>>;

public:
    ValueOrError()
        : error_(_orvexLumoLib::createError(60, {})) {}

    ValueOrError(T value) requires(!kHoldsErrors)
        : set_(true)
        , value_(std::move(value)) {}

    /// A failed result. An empty pointer is a caller's mistake that would otherwise pass as a success with
    /// a default value; it is recorded as the shared error of code 30 instead. Results whose value type is
    /// itself an error pointer carry "no error" as an empty pointer, so they keep it as given.
    ValueOrError(std::shared_ptr<OrvexMox::Error> error)
        : set_(true)
        , error_(error || kHoldsErrors ? std::move(error) : _orvexLumoLib::predefinedError(30)) {}

    bool isValid() const { return set_ && !error_; }

    const std::shared_ptr<OrvexMox::Error>& error() const { return error_; }

    /// The value of a success; otherwise the held error is thrown (as a shared pointer).
    const T& value() const& {
        throwUnlessValid();
        return value_;
    }
    T& value() & {
        throwUnlessValid();
        return value_;
    }
    T value() && {
        throwUnlessValid();
        return std::move(value_);
    }

private:
    void throwUnlessValid() const {
        if (!isValid()) {
            throw error_;
        }
    }

    bool set_ = false;
    std::shared_ptr<OrvexMox::Error> error_;
    T value_{};
};

} // namespace orvexLumoLib
