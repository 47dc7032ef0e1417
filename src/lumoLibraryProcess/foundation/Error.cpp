/*
 * Turns numeric library error codes into error objects that carry a domain, a text and an optional
 * underlying error. The text comes from errorMessage, which prefers the caller's own and otherwise
 * reads a constant table indexed by code. Creation ends in makeError, whichever function the
 * caller starts from. A fixed list of codes also gets one shared object each, built once and
 * handed out by predefinedError, while other codes get a new object per call. The shared objects
 * carry neither a custom message nor an underlying error, so a caller that has either must create
 * its own.
 */
#include <algorithm>
#include <array>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

// Last resort of errorMessage when the caller gives no text and the table has none: codes 0, 77,
// 82 and -1 all end here.
constexpr const char* kUnknownErrorMessage = "Unknown error reported";

// Index = code; the empty entry of 77 falls back to the unknown-error text like every code outside 1..81.
constexpr std::array<const char*, 82> kDefaultMessages = {
    nullptr,
    "API is not yet implemented",
    "Argument supplied are invalid",
    "Component is deleted",
    "Library can't be refreshed as it has some un-synced local changes",
    "Library is not the one which is shared with the user",
    "Library is not the one which is owned by the user",
    "No such change listener was registered",
    "Change listener is already registered",
    "Component is already attached to other component",
    "Component is not an existing child of the node",
    "No such element is in the library",
    "Component is already available on cloud",
    "Component is not available on cloud",
    "Manager is not initialized yet",
    "Manager is already initialized",
    "Manager is shut",
    "Local Storage Mode is not supported on the platform",
    "Shared Storage Mode is not supported on the platform",
    "Failed to parse the provided JSON string",
    "Unable to connect to the back-end library process",
    "HTTP Connection resulted in an error",
    "Underlying HTTP request was canceled by the user",
    "Unexpected response received from http call",
    "No Editing allowed on the Read Only Components",
    "Component is deleted on server",
    "No such representation is added to the element",
    "Representation is already attached to some other element",
    "Representations are immutable once attached to the element",
    "File-Based Representations can't have a child",
    "Logical Error, should not have occurred",
    "Failed to create root libraries directory",
    "Failed to create root library directory",
    "No Such Library exists",
    "Unable to initiate sync operation",
    "Unable to initiate sync as it is already in progress",
    "Unable to sync as it is currently disabled",
    "Unable to sync due to no active user session",
    "Unable to sync because of network issues",
    "Unable to merge the changes",
    "Failed to initialize Interprocess Communication and Control mechanism",
    "LumoLibraryProcess needs to be installed on the device",
    "Failed to launch the LumoLibraryProcess",
    "Unable to resolve process info",
    "Error reported by the mox-kx code",
    "Client needs to be updated to work with the LumoLibrary process",
    "LumoLibrary process needs to be updated to work with the client",
    "There is no logged-in Lumosphere user",
    "Notification Services is already running",
    "The logged-in user does not have access to libraries",
    "JNI: Failed to setup the Infrastructure",
    "JNI: Setup is not initialized",
    "JNI: Failed to find the requested Java class",
    "JNI: Failed to find the requested method",
    "Element does not have any appropriate representation to use for generating renditions",
    "Could not find any rendition in the cache",
    "Group and elements belong to different Library",
    "No beginChanges() call is made before endChanges()/discardChanges() call",
    "User has discarded the all the changes after the call to beginChanges()",
    "Asynchronous request timed-out",
    "Object is not initialized before usage",
    "Failed to cancel the asynchronous request as it is already completed",
    "Failed to cancel the asynchronous request as it is already cancelled",
    "Cannot generate string between strings if they are the same",
    "Cannot generate string between strings if there is no space between them",
    "Cannot generate string between strings if they are in wrong order",
    "Cannot generate string between strings if they contain invalid symbols, expecting [a..z]",
    "Bad Group is specified",
    "Groups belong to different classifiers",
    "Group not in library",
    "Element not in group",
    "Storage Quota exceeded",
    "LumoLibrary Process failed to sync",
    "FileSystem:Cannot create directory",
    "FileSystem:Cannot remove path",
    "FileSystem:Cannot move path",
    "FileSystem:Cannot copy path",
    nullptr,
    "FileSystem:Cannot read file",
    "FileSystem:Cannot write file",
    "Object is not yet initialized",
    "Object is already initialized or initialization is in progress",
};

// The position of a code here is also the position of its shared error in predefinedTable(). The
// codes are not sorted (29 and 19 follow 62), which rules out a binary search. Code 0 is listed
// although its table entry is null, so its shared error carries the unknown-error text.
constexpr std::array<int32_t, 43> kPredefinedCodes = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 20, 30, 34, 35, 36,
    37, 38, 45, 46, 47, 48, 49, 59, 60, 61, 62, 29, 19, 68, 63, 64, 65, 66, 71, 80, 81};

using PredefinedTable = std::array<std::shared_ptr<OrvexMox::Error>, kPredefinedCodes.size()>;

// Made on first use, so that load-time tables of other units may take these errors before this unit's own
// static initialisation has run.
const PredefinedTable& predefinedTable() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait until the lambda returns, so nobody reads a half-filled table.
    static const PredefinedTable table = [] {
        PredefinedTable made;
        for (size_t i = 0; i < kPredefinedCodes.size(); ++i) {
            // The null message selects the code's default text, and the empty pointer keeps one
            // failure's context out of an object that many callers hold.
            made[i] = makeError(kPredefinedCodes[i], nullptr, {});
            // Marked before the table is returned, so no caller receives an entry without the
            // mark.
            made[i]->markShared();
        }
        return made;
    }();
    return table;
}

// The errors exist by the time the host can call into the SDK.
[[maybe_unused]] const bool kPredefinedErrorsMade = (predefinedTable(), true);

} // namespace

// Without a caller's message, code 3 gives "Component is deleted" and code 500 the unknown-error
// text. An empty message counts as none, so an error does not end up with a blank text.
std::string errorMessage(int32_t code, const char* message) {
    if (message != nullptr && message[0] != '\0') {
        return message;
    }
    // The cast turns a negative code into a huge index, -1 into 4294967295, so the single
    // comparison with the table size rejects codes below 0 as well as those above 81.
    const auto index = static_cast<uint32_t>(code);
    // The bounds test must come first. The null test is needed because building a std::string from
    // a null pointer is undefined.
    if (index < kDefaultMessages.size() && kDefaultMessages[index] != nullptr) {
        return kDefaultMessages[index];
    }
    return kUnknownErrorMessage;
}

std::string defaultErrorMessage(int32_t code) {
    return errorMessage(code, nullptr);
}

std::shared_ptr<orvexLumoLib::_Error> makeError(int32_t code, const char* message,
                                                const std::shared_ptr<OrvexMox::Error>& underlying) {
    return std::make_shared<orvexLumoLib::_Error>(code, message, underlying);
}

// Because of noexcept, an allocation failure inside makeError ends the program through
// std::terminate instead of reaching the caller as an exception.
std::shared_ptr<OrvexMox::Error> createError(int32_t code,
                                             const std::shared_ptr<OrvexMox::Error>& underlying) noexcept {
    return makeError(code, nullptr, underlying);
}

std::shared_ptr<OrvexMox::Error>
createErrorWithMessage(int32_t code, const char* message,
                       const std::shared_ptr<OrvexMox::Error>& underlying) noexcept {
    return makeError(code, message, underlying);
}

std::shared_ptr<OrvexMox::Error> findLibraryError(const std::shared_ptr<OrvexMox::Error>& error) {
    // No error means no chain to search; the test also guards the member call below.
    if (!error) {
        return {};
    }
    return error->findErrorInChainWithDomain(kLumoLibrariesErrorDomain);
}

// The span views the constant table, so it stays valid for the life of the program.
std::span<const int32_t> predefinedErrorCodes() {
    return kPredefinedCodes;
}

bool hasPredefinedError(int32_t code) {
    return std::find(kPredefinedCodes.begin(), kPredefinedCodes.end(), code) != kPredefinedCodes.end();
}

// A listed code gives the same object on every call: code 20 sits at position 17, so entry 17 is
// returned. An unlisted code such as 21 gets a new object each time, so comparing pointers is
// meaningful for listed codes only.
std::shared_ptr<OrvexMox::Error> predefinedError(int32_t code) {
    const auto found = std::find(kPredefinedCodes.begin(), kPredefinedCodes.end(), code);
    if (found == kPredefinedCodes.end()) {
        return createError(code, {});
    }
    return predefinedTable()[static_cast<size_t>(found - kPredefinedCodes.begin())];
}

} // namespace _orvexLumoLib

namespace orvexLumoLib {

// The domain is fixed here, and it is the one findLibraryError searches for. The text is settled
// before the base constructor runs, so the base receives a usable message even when the caller
// passed null.
_Error::_Error(int32_t code, const char* message, const std::shared_ptr<OrvexMox::Error>& underlying)
    : OrvexMox::Error(_orvexLumoLib::kLumoLibrariesErrorDomain, code,
                      _orvexLumoLib::errorMessage(code, message), underlying) {}

_Error::~_Error() = default;

} // namespace orvexLumoLib
