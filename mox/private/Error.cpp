/*
 * Builds errors that carry a domain, a code, a text, optional details and a link to the error
 * beneath them, and prints such a chain as indented text. Subclasses fix the domain in their
 * constructors and, where the base entries do not suit them, override the virtual functions that
 * supply the code or the printed entries. Printing goes through those virtual functions, so one
 * recursive routine serves the whole family. Changing an error is refused once it is marked as
 * shared, and walking a chain needs an error owned by a shared_ptr.
 */
#include "OrvexMox/Error.h"

#include "OrvexMox/HTTPResponse.h"

#include <stdexcept>
#include <string_view>

namespace OrvexMox {

namespace {

// Leaves the entry out when the text is empty, so a printout has no "description" line without
// words.
void addDescription(Error::DescriptionEntries& entries, const std::string& description) {
    if (!description.empty()) {
        entries["description"] = description;
    }
}

} // namespace

Error::Error(const std::string& domain, int32_t code, const std::string& description,
             const std::shared_ptr<Error>& underlyingError)
    : mDomain(domain)
    , mCode(code)
    , mDescription(description)
    , mUnderlyingError(underlyingError) {}

// The base for shared_from_this starts afresh, so the copy has no owner until a shared_ptr takes
// it. The shared mark is left out of the copy, while the underlying error is the same object, not
// a clone.
Error::Error(const Error& other)
    : std::enable_shared_from_this<Error>()
    , mDomain(other.mDomain)
    , mCode(other.mCode)
    , mDescription(other.mDescription)
    , mDetails(other.mDetails)
    , mUnderlyingError(other.mUnderlyingError) {}

Error& Error::operator=(const Error& other) {
    // Checked before the first member changes, so a refused assignment leaves this error as it
    // was. The mark of `other` plays no part.
    if (mShared) {
        throw std::logic_error("A shared error cannot be changed");
    }
    mDomain = other.mDomain;
    mCode = other.mCode;
    mDescription = other.mDescription;
    mDetails = other.mDetails;
    mUnderlyingError = other.mUnderlyingError;
    return *this;
}

Error::~Error() = default;

int32_t Error::code() const {
    return mCode;
}

std::shared_ptr<Error::DescriptionEntries> Error::descriptionEntries() const {
    auto entries = std::make_shared<DescriptionEntries>();
    (*entries)["error code"] = std::to_string(code());
    addDescription(*entries, mDescription);
    return entries;
}

// An unknown key gives an empty group and adds nothing to the details.
Error::DetailGroup Error::detail(std::string key) const {
    auto found = mDetails.find(key);
    return found == mDetails.end() ? DetailGroup{} : found->second;
}

void Error::setDetail(std::string key, const DetailGroup& entries) {
    if (mShared) {
        throw std::logic_error("A shared error cannot be changed");
    }
    // Replaces the whole group under an existing key; the old and new entries are not merged.
    mDetails[std::move(key)] = entries;
}

// The search begins with this error itself and returns the outermost match, or null when no domain
// fits. The error must already be owned by a shared_ptr, otherwise shared_from_this throws
// std::bad_weak_ptr.
std::shared_ptr<Error> Error::findErrorInChainWithDomain(const std::string& domain) const {
    for (auto error = std::const_pointer_cast<Error>(shared_from_this()); error;
         error = error->mUnderlyingError) {
        if (error->mDomain == domain) {
            return error;
        }
    }
    return {};
}

// Returns this error itself when nothing lies beneath it, so the result is not null. The same
// ownership by a shared_ptr is needed as for the search by domain.
std::shared_ptr<Error> Error::rootError() const {
    auto error = std::const_pointer_cast<Error>(shared_from_this());
    while (error->mUnderlyingError) {
        error = error->mUnderlyingError;
    }
    return error;
}

// Descriptions, details and underlying errors are ignored: two errors with the same domain and
// stored code are equal even if their texts differ.
bool operator==(const Error& a, const Error& b) {
    return a.storedCode() == b.storedCode() && a.domain() == b.domain();
}

bool operator!=(const Error& a, const Error& b) {
    return !(a == b);
}

// `indent` holds the line break as well as the blanks, so writing it starts a new line. From "\n
// " the nested error gets "\n    ": its lines stand four blanks in, and the closing bracket
// returns to two. `error` must not be null.
void describeError(const Error* error, std::ostream& out, const std::string& indent) {
    out << "Error with domain: " << error->domain();
    // Held in a local so that the entries outlive the loop, which walks references into them.
    const auto entries = error->descriptionEntries();
    for (const auto& [key, value] : *entries) {
        out << indent << key << ": " << value;
    }
    if (auto underlying = error->underlyingError()) {
        const std::string innerIndent = indent + "  ";
        out << indent << "underlying error: [" << innerIndent;
        describeError(underlying.get(), out, innerIndent);
        out << indent << "]";
    }
}

std::ostream& operator<<(std::ostream& out, const std::shared_ptr<Error>& error) {
    if (!error) {
        return out << "nullptr" << std::endl;
    }
    describeError(error.get(), out, "\n  ");
    return out;
}

std::ostream& operator<<(std::ostream& out, const Error& error) {
    describeError(&error, out, "\n  ");
    return out;
}

MoxError::MoxError(int32_t code, const std::string& description,
                   const std::shared_ptr<Error>& underlyingError)
    : Error(kMoxErrorDomain, code, description, underlyingError) {}

// The associated object is kept alive for as long as this error holds it, whatever its type.
StrataError::StrataError(int32_t code, const std::string& description, std::shared_ptr<void> associated,
                         const std::shared_ptr<Error>& underlyingError)
    : Error(kStrataErrorDomain, code, description, underlyingError)
    , mAssociated(std::move(associated)) {}

HTTPError::HTTPError(std::shared_ptr<HTTPRequest> request, std::shared_ptr<HTTPResponse> response,
                     const std::shared_ptr<Error>& underlyingError)
    : Error(kHTTPErrorDomain, 0, std::string(), underlyingError)
    , mRequest(std::move(request))
    , mResponse(std::move(response)) {}

// Read from the response on each call, since the base is given 0 as its code; without a response
// the result is also 0.
int32_t HTTPError::code() const {
    return mResponse ? mResponse->statusCode() : 0;
}

std::shared_ptr<Error::DescriptionEntries> HTTPError::descriptionEntries() const {
    auto entries = std::make_shared<DescriptionEntries>();
    if (mResponse) {
        const int32_t status = mResponse->statusCode();
        (*entries)["status"] = status > 0 ? std::to_string(status) : std::string("[none]");
        if (auto requestId = mResponse->getHeader("x-request-id")) {
            (*entries)["request id"] = requestId.value();
        }
        // The text is cut in this local string, so the response keeps its full body.
        std::string body = mResponse->getData();
        if (!body.empty()) {
            if (body.size() > kMaxPrintedBodyBytes) {
                body.resize(kMaxPrintedBodyBytes);
            }
            (*entries)["body"] = std::move(body);
        }
    }
    addDescription(*entries, description());
    return entries;
}

PosixError::PosixError(int32_t errnoValue, const std::string& description,
                       const std::shared_ptr<Error>& underlyingError)
    : Error(kPosixErrorDomain, errnoValue, description, underlyingError) {}

std::shared_ptr<Error::DescriptionEntries> PosixError::descriptionEntries() const {
    auto entries = std::make_shared<DescriptionEntries>();
    (*entries)["errno"] = std::to_string(code());
    addDescription(*entries, description());
    return entries;
}

// The low eight bits of an extended SQLite code are its primary result code. For example, 2067 is
// 0x813, so the base gets 0x13, which is 19, while the full 2067 is kept for the printout.
SqliteError::SqliteError(int32_t extendedCode, const std::string& description,
                         const std::shared_ptr<Error>& underlyingError)
    : Error(kSqliteErrorDomain, extendedCode & 0xFF, description, underlyingError)
    , mExtendedCode(extendedCode) {}

std::shared_ptr<Error::DescriptionEntries> SqliteError::descriptionEntries() const {
    auto entries = std::make_shared<DescriptionEntries>();
    (*entries)["result code"] = std::to_string(code());
    (*entries)["extended code"] = std::to_string(mExtendedCode);
    addDescription(*entries, description());
    return entries;
}

XMPError::XMPError(int32_t code, const std::string& description,
                   const std::shared_ptr<Error>& underlyingError)
    : Error(kXMPErrorDomain, code, description, underlyingError) {}

BasePlatformError::BasePlatformError(int32_t code, const std::string& description,
                                     const std::shared_ptr<Error>& underlyingError)
    : Error(kPlatformErrorDomain, code, description, underlyingError) {}

// Takes no underlying error, so it is built as the end of a chain.
Win32PlatformError::Win32PlatformError(int32_t code, const std::string& description)
    : BasePlatformError(code, description, nullptr) {}

ErrorComponent::~ErrorComponent() = default;

// Keeps the domain of its base, so a search for that domain finds it too; the component list is
// moved in, not copied again.
FailedComponentTaggedError::FailedComponentTaggedError(int32_t code, const std::string& description,
                                                       FailedComponents components,
                                                       const std::shared_ptr<Error>& underlyingError)
    : MoxError(code, description, underlyingError)
    , failedComponents(std::move(components)) {}

} // namespace OrvexMox
