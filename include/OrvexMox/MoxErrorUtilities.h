#pragma once

// Making errors, handing them out through out-parameters, and asking what an error is.
//
// A data-library operation that can fail takes, as its last parameter, a pointer to a shared pointer
// to Error (the out-error, may be null). On failure it stores a new error there and reports failure
// through its result.

#include "OrvexMox/Error.h"
#include "OrvexMox/Optional.h"

#include <cstdint>
#include <memory>
#include <string>

namespace OrvexMox {

using ErrorPtr = std::shared_ptr<Error>;

// Makers. Each returns a new error, owned by a shared pointer (so its chain operations work).
ErrorPtr makeMoxError(int32_t code, const std::string& description, const ErrorPtr& underlying = {});
ErrorPtr makeMoxErrorWithCode(int32_t code, const ErrorPtr& underlying = {});
ErrorPtr makeErrorWithDomain(std::string domain, int32_t code);
ErrorPtr makeHTTPError(const std::shared_ptr<HTTPRequest>& request,
                       const std::shared_ptr<HTTPResponse>& response, const ErrorPtr& underlying = {});
// A MoxError over an HTTPError of the exchange; its code is chosen from the response's status.
ErrorPtr makeErrorFromHTTPResponse(const std::shared_ptr<HTTPRequest>& request,
                                   const std::shared_ptr<HTTPResponse>& response,
                                   const Optional<std::string>& detail = {}, const ErrorPtr& underlying = {});
ErrorPtr makeMoxErrorWithHTTPError(int32_t code, const std::shared_ptr<HTTPRequest>& request,
                                   const std::shared_ptr<HTTPResponse>& response,
                                   const Optional<std::string>& message = {},
                                   const ErrorPtr& underlying = {});
// Description: "<context>: " (when given) followed by the runtime library's text of the errno value.
ErrorPtr makePosixError(int32_t errnoValue, const Optional<std::string>& context = {},
                        const ErrorPtr& underlying = {});
ErrorPtr makeXMPError(int32_t code, const Optional<std::string>& context = {},
                      const ErrorPtr& underlying = {});
ErrorPtr makeSqliteError(int32_t extendedResultCode, const std::string& description,
                         const ErrorPtr& underlying = {});
ErrorPtr makeStrataError(int32_t code, const std::string& description,
                         const std::shared_ptr<void>& associated, const ErrorPtr& underlying = {});
ErrorPtr makeStrataErrorWithCode(int32_t code, const std::shared_ptr<void>& associated,
                                 const ErrorPtr& underlying = {});

// Out-error operations; a null `out` means the caller does not want the error.
void setMoxError(ErrorPtr* out, int32_t code, const std::string& description,
                 const ErrorPtr& underlying = {});
void setMoxErrorWithCode(ErrorPtr* out, int32_t code, const ErrorPtr& underlying = {});
// Copies `error` into `out` (an empty one clears it); returns whether `error` is set.
bool propagateError(ErrorPtr* out, ErrorPtr error);
// Copies only when `condition` holds; returns `condition`.
bool propagateErrorIf(bool condition, ErrorPtr* out, ErrorPtr error);

// Tests; all false for an empty pointer.
bool isMoxError(const ErrorPtr& error);
bool isMoxErrorWithCode(const ErrorPtr& error, int32_t code);
bool isHTTPError(const ErrorPtr& error);
bool isHTTPErrorWithCode(const ErrorPtr& error, int32_t status);
bool isMoxErrorInCodeGroup(const ErrorPtr& error);
ErrorPtr asMoxError(const ErrorPtr& error);

// The text form of the error, followed by its failed components when it carries them;
// "[no error]" for an empty pointer.
std::string describeErrorWithComponents(const ErrorPtr& error);

} // namespace OrvexMox
