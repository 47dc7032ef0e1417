#pragma once

// Scope guards for functions that must report only errors of the data library's own domain through their
// out-error but call code that may report others. When the guarded scope ends, a foreign error is logged
// in "mox.eror" and wrapped into a `MoxError` of code 0 ("Wrapper for unexpected non-MoxError.").

#include <OrvexMox/Error.h>
#include <memory>

namespace OrvexMox {

/// Checks what the guarded code wrote straight into the caller's out-error.
class MoxErrorAdapter {
public:
    /// `outError` may be null; the adapter then does nothing.
    explicit MoxErrorAdapter(std::shared_ptr<Error>* outError);
    MoxErrorAdapter(const MoxErrorAdapter&) = delete;
    MoxErrorAdapter& operator=(const MoxErrorAdapter&) = delete;
    virtual ~MoxErrorAdapter();

private:
    std::shared_ptr<Error> error;
    std::shared_ptr<Error>* outError;
};

/// Collects the guarded code's error in a slot of its own and passes it on, wrapped when foreign, to the
/// caller's out-error; an empty slot leaves the caller's out-error untouched.
class MoxErrorReverseAdapter {
public:
    explicit MoxErrorReverseAdapter(std::shared_ptr<Error>* outError);
    MoxErrorReverseAdapter(const MoxErrorReverseAdapter&) = delete;
    MoxErrorReverseAdapter& operator=(const MoxErrorReverseAdapter&) = delete;
    virtual ~MoxErrorReverseAdapter();

    /// The out-error to hand to the guarded code.
    std::shared_ptr<Error>* errorSlot() { return &error; }

private:
    std::shared_ptr<Error> error;
    std::shared_ptr<Error>* outError;
};

} // namespace OrvexMox
