#pragma once

// The SDK's own errors: one domain, codes 1 to 81 with fixed English messages, the makers every SDK unit
// uses, and the shared errors handed out for the codes that are reported most often.

#include <OrvexMox/Error.h>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvexLumoLib {

/// An error of the domain "OrvexLumoLibrariesErrorDomain". Only `_orvexLumoLib::makeError` makes one, so
/// every instance is owned by a shared pointer.
class _Error : public OrvexMox::Error {
public:
    /// `message` may be null or empty; the code's default message is used then.
    _Error(int32_t code, const char* message, const std::shared_ptr<OrvexMox::Error>& underlying);
    ~_Error() override;
};

} // namespace orvexLumoLib

namespace _orvexLumoLib {

/// Constant-initialised, so that errors made during other units' static initialisation find it.
inline constexpr char kLumoLibrariesErrorDomain[] = "OrvexLumoLibrariesErrorDomain";

/// `message` itself when it holds at least one character, else the default message of `code`
/// ("Unknown error reported" for codes without one).
std::string errorMessage(int32_t code, const char* message);
std::string defaultErrorMessage(int32_t code);

std::shared_ptr<orvexLumoLib::_Error> makeError(int32_t code, const char* message,
                                                const std::shared_ptr<OrvexMox::Error>& underlying);
std::shared_ptr<OrvexMox::Error> createError(int32_t code,
                                             const std::shared_ptr<OrvexMox::Error>& underlying) noexcept;
std::shared_ptr<OrvexMox::Error>
createErrorWithMessage(int32_t code, const char* message,
                       const std::shared_ptr<OrvexMox::Error>& underlying) noexcept;

/// The first error of the chain that starts at `error` whose domain is the SDK's; empty when there is none
/// (and for an empty `error`).
std::shared_ptr<OrvexMox::Error> findLibraryError(const std::shared_ptr<OrvexMox::Error>& error);

/// The codes that have a shared error, in the order those errors are made.
std::span<const int32_t> predefinedErrorCodes();
bool hasPredefinedError(int32_t code);

/// The shared error of `code`, made at load time; the same object on every call. For a code without one a
/// new error with the code's default message is made, so that a caller never receives an empty pointer.
std::shared_ptr<OrvexMox::Error> predefinedError(int32_t code);

} // namespace _orvexLumoLib
