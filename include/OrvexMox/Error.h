#pragma once

// The error family of the data library. Errors live in shared pointers, form chains through their
// underlying error and never change after construction, except for their details.

#include "OrvexMox/Optional.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace OrvexMox {

class HTTPRequest;
class HTTPResponse;

// Domain texts: constant-initialised, so that errors made during program load see them.
inline constexpr char kMoxErrorDomain[] = "OrvexMoxErrorDomain";
inline constexpr char kHTTPErrorDomain[] = "OrvexHTTPErrorDomain";
inline constexpr char kStrataErrorDomain[] = "OrvexStrataErrorDomain";
inline constexpr char kPosixErrorDomain[] = "OrvexPosixErrorDomain";
inline constexpr char kSqliteErrorDomain[] = "OrvexSqliteErrorDomain";
inline constexpr char kXMPErrorDomain[] = "OrvexXMPErrorDomain";
inline constexpr char kPlatformErrorDomain[] = "OrvexPlatformErrorDomain";

// The codes of "OrvexMoxErrorDomain", by name. The numbers are fixed: the SDK, logs and stored answers
// compare them. The domain has no texts of its own; each error carries the description it was made with.
enum MoxErrorCode : int32_t {
    kMoxErrorUnexpected = 0,
    kMoxErrorInvalidPath = 1,
    kMoxErrorPathExists = 2,
    // Not found, or the file cannot be opened.
    kMoxErrorNotFound = 3,
    kMoxErrorReadFailed = 4,
    // The caller's data handler failed.
    kMoxErrorDataHandlerFailed = 5,
    kMoxErrorNoFileOrFolder = 6,
    // A data operation was refused or aborted.
    kMoxErrorOperationRefused = 21,
    kMoxErrorCanceled = 39,
    // The two codes of a composite operation that failed for some of its components; both carry the
    // list of failed components (`FailedComponentTaggedError`).
    kMoxErrorComponentsFailed = 41,
    kMoxErrorComponentsFailedAlternate = 42,
    // An HTTP exchange failed without a more specific code.
    kMoxErrorHTTPFailed = 47,
    kMoxErrorAuthenticationFailed = 48,
    // The server has no storage left (HTTP 507).
    kMoxErrorInsufficientStorage = 49,
    kMoxErrorJSONParseFailed = 50,
    kMoxErrorEmptyInput = 51,
    // The session does not support an option of the request.
    kMoxErrorUnsupportedRequestOption = 58,
    // A server-side or time-out status (HTTP 408, 500 to 599 but 501 and 507).
    kMoxErrorServerFailed = 63,
    kMoxErrorTimeout = 76,
    kMoxErrorConnectionLost = 77,
    // Data whose size does not fit in 32 bits, for one read or write.
    kMoxErrorDataTooLarge = 80,
    kMoxErrorCannotResolveHost = 81,
    kMoxErrorPathConflictsWithLeaf = 94,
    kMoxErrorJSONSerializeFailed = 98,
    kMoxErrorTooManyRequests = 134,
    // The back end answered with its status 1, 20, 36 or 100001.
    kMoxErrorBackEndRejected = 137,
    // The back end answered with its status 5.
    kMoxErrorBackEndStatus5 = 138,
};

// The codes `isMoxErrorInCodeGroup` tests for.
inline constexpr int32_t kMoxErrorCodeGroup[] = {104, 110, 111, 112, 113};

class Error : public std::enable_shared_from_this<Error> {
public:
    using DetailGroup = std::unordered_map<std::string, std::string>;
    using DescriptionEntries = std::map<std::string, std::string>;

    Error(const std::string& domain, int32_t code, const std::string& description,
          const std::shared_ptr<Error>& underlyingError);
    // Copies share the underlying error and deep-copy the details; the copy is not owned yet.
    Error(const Error& other);
    // Throws std::logic_error when this error is shared (see markShared).
    Error& operator=(const Error& other);

    // The code this error reports; HTTP errors report their response's status.
    virtual int32_t code() const;
    virtual ~Error();
    // The printable facts of this error, keyed and sorted by byte value; a new map on each call.
    virtual std::shared_ptr<DescriptionEntries> descriptionEntries() const;

    const std::string& domain() const { return mDomain; }
    // The code given at construction; equality compares this one, never the virtual `code`.
    int32_t storedCode() const { return mCode; }
    const std::string& description() const { return mDescription; }
    std::shared_ptr<Error> underlyingError() const { return mUnderlyingError; }

    DetailGroup detail(std::string key) const;
    // Must not run while another thread uses this error. Throws std::logic_error when the error is shared.
    void setDetail(std::string key, const DetailGroup& entries);

    // Marks an error that many holders use at once, such as the errors made once for frequent codes: a
    // change by one holder would reach all of them and race between their threads, so it can no longer
    // change. Copies start unmarked.
    void markShared() { mShared = true; }
    bool isShared() const { return mShared; }

    // Chain operations: the error must be owned by a shared pointer (else std::bad_weak_ptr).
    std::shared_ptr<Error> findErrorInChainWithDomain(const std::string& domain) const;
    std::shared_ptr<Error> rootError() const;

private:
    std::string mDomain;
    int32_t mCode;
    std::string mDescription;
    std::unordered_map<std::string, DetailGroup> mDetails;
    std::shared_ptr<Error> mUnderlyingError;
    bool mShared = false;
};

// Equal when domain and stored code are equal; nothing else is compared.
bool operator==(const Error& a, const Error& b);
bool operator!=(const Error& a, const Error& b);

// Writes the text form: "Error with domain: <domain>", then each entry and the underlying error on
// lines that `indent` begins. `error` must not be null.
void describeError(const Error* error, std::ostream& out, const std::string& indent);

// An empty pointer prints "nullptr" and an end of line.
std::ostream& operator<<(std::ostream& out, const std::shared_ptr<Error>& error);
std::ostream& operator<<(std::ostream& out, const Error& error);

template <typename E>
requires(std::is_base_of_v<Error, E> && !std::is_same_v<Error, E>) std::ostream&
operator<<(std::ostream& out, const std::shared_ptr<E>& error) {
    return out << std::const_pointer_cast<Error>(std::static_pointer_cast<const Error>(error));
}

class MoxError : public Error {
public:
    MoxError(int32_t code, const std::string& description, const std::shared_ptr<Error>& underlyingError);
};

// `associated` is whatever object the failing operation wants to hand back with the error.
class StrataError : public Error {
public:
    StrataError(int32_t code, const std::string& description, std::shared_ptr<void> associated,
                const std::shared_ptr<Error>& underlyingError);

    const std::shared_ptr<void>& associated() const { return mAssociated; }

private:
    std::shared_ptr<void> mAssociated;
};

// Reports what the exchange it holds tells: its code is the response's status (0 without a
// response) while its stored code stays 0.
class HTTPError : public Error {
public:
    static constexpr size_t kMaxPrintedBodyBytes = 1000;

    HTTPError(std::shared_ptr<HTTPRequest> request, std::shared_ptr<HTTPResponse> response,
              const std::shared_ptr<Error>& underlyingError);

    int32_t code() const override;
    std::shared_ptr<DescriptionEntries> descriptionEntries() const override;

    const std::shared_ptr<HTTPRequest>& request() const { return mRequest; }
    const std::shared_ptr<HTTPResponse>& response() const { return mResponse; }

    // The "type" member of the response body read as a JSON object; empty in every other case.
    // Defined with the JSON helpers of HTTP responses.
    Optional<std::string> errorTypeFromBody() const;

private:
    std::shared_ptr<HTTPRequest> mRequest;
    std::shared_ptr<HTTPResponse> mResponse;
};

class PosixError : public Error {
public:
    PosixError(int32_t errnoValue, const std::string& description,
               const std::shared_ptr<Error>& underlyingError);

    std::shared_ptr<DescriptionEntries> descriptionEntries() const override;
};

// Stores the primary result code (the low 8 bits) and keeps the full extended code beside it.
class SqliteError : public Error {
public:
    SqliteError(int32_t extendedCode, const std::string& description,
                const std::shared_ptr<Error>& underlyingError);

    int32_t extendedCode() const { return mExtendedCode; }
    std::shared_ptr<DescriptionEntries> descriptionEntries() const override;

private:
    int32_t mExtendedCode;
};

class XMPError : public Error {
public:
    XMPError(int32_t code, const std::string& description, const std::shared_ptr<Error>& underlyingError);
};

class BasePlatformError : public Error {
public:
    BasePlatformError(int32_t code, const std::string& description,
                      const std::shared_ptr<Error>& underlyingError);
};

class Win32PlatformError : public BasePlatformError {
public:
    Win32PlatformError(int32_t code, const std::string& description);
};

// A component of a composite operation, as a failure report names it.
class ErrorComponent {
public:
    virtual ~ErrorComponent();
    virtual std::string componentId() const = 0;
    virtual std::string componentPath() const = 0;
};

// Tags a failure (codes 41 and 42 of the data library's domain) with the components that failed.
struct FailedComponentTaggedError : public MoxError {
    using FailedComponents =
        std::unordered_map<std::shared_ptr<const ErrorComponent>, std::shared_ptr<Error>>;

    FailedComponentTaggedError(int32_t code, const std::string& description,
                               FailedComponents failedComponents,
                               const std::shared_ptr<Error>& underlyingError);

    FailedComponents failedComponents;
};

} // namespace OrvexMox
