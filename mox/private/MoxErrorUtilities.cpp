/*
 * Builds the error objects of the library, hands them to callers through optional out parameters,
 * and classifies and describes them. The make functions can nest one error as the underlying cause
 * of another; an HTTP failure, for example, becomes a Mox error around an HTTP error around the
 * original cause. The is functions go by domain and code of the outermost error alone and accept
 * null.
 */
#include "OrvexMox/MoxErrorUtilities.h"

#include "OrvexMox/HTTPResponse.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <system_error>

namespace OrvexMox {

namespace {

// The runtime library's text of an errno value, without strerror's shared buffer.
std::string describeWithErrnoText(const Optional<std::string>& context, int32_t value) {
    std::string text;
    // Without a valid context the text is the system message alone; with "open" it becomes "open:
    // " followed by that message.
    if (context.isValid()) {
        text = context.value() + ": ";
    }
    return text + std::generic_category().message(value);
}

// Turns a response status into a Mox error code. Statuses that no test matches, such as 404 or
// 501, end as kMoxErrorHTTPFailed.
int32_t mapHTTPStatus(int32_t status) {
    // Must come before the 5xx range below, which would otherwise claim 507 as a server failure.
    if (status == 507) {
        return kMoxErrorInsufficientStorage;
    }
    if (status == 429) {
        return kMoxErrorTooManyRequests;
    }
    if ((status >= 500 && status <= 599 && status != 501) || status == 408) {
        return kMoxErrorServerFailed;
    }
    if (status == 5) {
        return kMoxErrorBackEndStatus5;
    }
    if (status == 1 || status == 20 || status == 36 || status == 100001) {
        return kMoxErrorBackEndRejected;
    }
    return kMoxErrorHTTPFailed;
}

} // namespace

ErrorPtr makeMoxError(int32_t code, const std::string& description, const ErrorPtr& underlying) {
    return std::make_shared<MoxError>(code, description, underlying);
}

ErrorPtr makeMoxErrorWithCode(int32_t code, const ErrorPtr& underlying) {
    return makeMoxError(code, std::string(), underlying);
}

// Makes a plain Error for an arbitrary domain, with an empty description and no underlying error.
ErrorPtr makeErrorWithDomain(std::string domain, int32_t code) {
    return std::make_shared<Error>(domain, code, std::string(), nullptr);
}

ErrorPtr makeHTTPError(const std::shared_ptr<HTTPRequest>& request,
                       const std::shared_ptr<HTTPResponse>& response, const ErrorPtr& underlying) {
    return std::make_shared<HTTPError>(request, response, underlying);
}

// Wraps the HTTP error in a Mox error whose code follows from the status. Status 503 with the
// detail "busy" gives kMoxErrorServerFailed and "Unexpected HTTP status code: 503. busy".
ErrorPtr makeErrorFromHTTPResponse(const std::shared_ptr<HTTPRequest>& request,
                                   const std::shared_ptr<HTTPResponse>& response,
                                   const Optional<std::string>& detail, const ErrorPtr& underlying) {
    auto httpError = makeHTTPError(request, response, underlying);
    // A null response is allowed: -1 then selects the "No HTTP response" text, and the code is
    // kMoxErrorHTTPFailed.
    const int32_t status = response ? response->statusCode() : -1;
    const int32_t code = response ? mapHTTPStatus(status) : kMoxErrorHTTPFailed;

    std::string description = status < 0 ? std::string("No HTTP response")
                                         : "Unexpected HTTP status code: " + std::to_string(status);
    if (detail.isValid()) {
        description += ". " + detail.value();
    }
    return makeMoxError(code, description, httpError);
}

// Here the caller chooses the code, and the response status does not influence it. An invalid
// message leaves the description empty.
ErrorPtr makeMoxErrorWithHTTPError(int32_t code, const std::shared_ptr<HTTPRequest>& request,
                                   const std::shared_ptr<HTTPResponse>& response,
                                   const Optional<std::string>& message, const ErrorPtr& underlying) {
    return makeMoxError(code, message.valueOr(std::string()), makeHTTPError(request, response, underlying));
}

ErrorPtr makePosixError(int32_t errnoValue, const Optional<std::string>& context,
                        const ErrorPtr& underlying) {
    return std::make_shared<PosixError>(errnoValue, describeWithErrnoText(context, errnoValue), underlying);
}

ErrorPtr makeXMPError(int32_t code, const Optional<std::string>& context, const ErrorPtr& underlying) {
    return std::make_shared<XMPError>(code, describeWithErrnoText(context, code), underlying);
}

ErrorPtr makeSqliteError(int32_t extendedResultCode, const std::string& description,
                         const ErrorPtr& underlying) {
    return std::make_shared<SqliteError>(extendedResultCode, description, underlying);
}

ErrorPtr makeStrataError(int32_t code, const std::string& description,
                         const std::shared_ptr<void>& associated, const ErrorPtr& underlying) {
    return std::make_shared<StrataError>(code, description, associated, underlying);
}

ErrorPtr makeStrataErrorWithCode(int32_t code, const std::shared_ptr<void>& associated,
                                 const ErrorPtr& underlying) {
    return makeStrataError(code, std::string(), associated, underlying);
}

// A null out means the caller wants no details, so no error is built.
void setMoxError(ErrorPtr* out, int32_t code, const std::string& description, const ErrorPtr& underlying) {
    if (out) {
        *out = makeMoxError(code, description, underlying);
    }
}

void setMoxErrorWithCode(ErrorPtr* out, int32_t code, const ErrorPtr& underlying) {
    setMoxError(out, code, std::string(), underlying);
}

// Returns whether there was an error. A null error also overwrites *out, clearing whatever it
// held.
bool propagateError(ErrorPtr* out, ErrorPtr error) {
    // Must be read before the move below, which leaves error empty.
    const bool failed = static_cast<bool>(error);
    if (out) {
        *out = std::move(error);
    }
    return failed;
}

// Unlike propagateError, this leaves *out untouched when condition is false, and it returns the
// condition even if error is null.
bool propagateErrorIf(bool condition, ErrorPtr* out, ErrorPtr error) {
    if (condition && out) {
        *out = std::move(error);
    }
    return condition;
}

bool isMoxError(const ErrorPtr& error) {
    return error && error->domain() == kMoxErrorDomain;
}

bool isMoxErrorWithCode(const ErrorPtr& error, int32_t code) {
    return isMoxError(error) && error->code() == code;
}

bool isHTTPError(const ErrorPtr& error) {
    return error && error->domain() == kHTTPErrorDomain;
}

bool isHTTPErrorWithCode(const ErrorPtr& error, int32_t status) {
    return isHTTPError(error) && error->code() == status;
}

// Tests the domain first, because the same number in another domain means something else.
bool isMoxErrorInCodeGroup(const ErrorPtr& error) {
    if (!isMoxError(error)) {
        return false;
    }
    return std::ranges::find(kMoxErrorCodeGroup, error->code()) != std::end(kMoxErrorCodeGroup);
}

// Filters rather than converts: an error of another domain gives null, not a wrapped error.
ErrorPtr asMoxError(const ErrorPtr& error) {
    return isMoxError(error) ? error : ErrorPtr();
}

std::string describeErrorWithComponents(const ErrorPtr& error) {
    if (!error) {
        return "[no error]";
    }
    std::ostringstream out;
    describeError(error.get(), out, "\n  ");

    const int32_t code = error->code();
    const auto* tagged = dynamic_cast<const FailedComponentTaggedError*>(error.get());
    // The type alone is not enough: the component list is added only for a Mox error with one of
    // the two component failure codes.
    if (tagged && error->domain() == kMoxErrorDomain &&
        (code == kMoxErrorComponentsFailed || code == kMoxErrorComponentsFailedAlternate)) {
        out << "\nThe following are the list of component failures:\n  ";
        const auto failedComponents = tagged->failedComponents;
        int number = 1;
        for (const auto& [component, componentError] : failedComponents) {
            // Numbering starts at 1, and a null component is listed with an empty id and path
            // instead of being skipped.
            out << "  " << number++ << ". Component Id:" << (component ? component->componentId() : "")
                << ", Component Path: " << (component ? component->componentPath() : "") << ", with error:\n";
            if (componentError) {
                describeError(componentError.get(), out, "\n       ");
            } else {
                out << "[no error]";
            }
            out << "\n";
        }
    }
    return out.str();
}

} // namespace OrvexMox
