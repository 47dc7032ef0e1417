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

/// The SDK's error codes, by name. The numbers are fixed: hosts, logs and stored answers compare them.
enum LibraryErrorCode : int32_t {
    kErrorNone = 0,
    kErrorNotImplemented = 1,
    kErrorInvalidArgument = 2,
    kErrorComponentDeleted = 3,
    kErrorUnsyncedLocalChanges = 4,
    kErrorLibraryNotShared = 5,
    kErrorLibraryNotOwned = 6,
    kErrorListenerNotRegistered = 7,
    kErrorListenerAlreadyRegistered = 8,
    kErrorAlreadyAttached = 9,
    kErrorNotAChild = 10,
    kErrorNoSuchElement = 11,
    kErrorAlreadyOnCloud = 12,
    kErrorNotOnCloud = 13,
    kErrorManagerNotInitialized = 14,
    kErrorManagerAlreadyInitialized = 15,
    kErrorManagerShut = 16,
    kErrorLocalStorageModeUnsupported = 17,
    kErrorSharedStorageModeUnsupported = 18,
    kErrorJsonParseFailed = 19,
    kErrorBackEndUnreachable = 20,
    kErrorHTTPConnectionError = 21,
    kErrorHTTPRequestCanceled = 22,
    kErrorUnexpectedHTTPResponse = 23,
    kErrorReadOnly = 24,
    kErrorDeletedOnServer = 25,
    kErrorNoSuchRepresentation = 26,
    kErrorRepresentationAttachedElsewhere = 27,
    kErrorRepresentationImmutable = 28,
    kErrorFileRepresentationChild = 29,
    kErrorLogicalError = 30,
    kErrorCreateLibrariesFolderFailed = 31,
    kErrorCreateLibraryFolderFailed = 32,
    kErrorNoSuchLibrary = 33,
    kErrorSyncNotInitiated = 34,
    kErrorSyncInProgress = 35,
    kErrorSyncDisabled = 36,
    kErrorSyncNoUserSession = 37,
    kErrorSyncNetwork = 38,
    kErrorMergeFailed = 39,
    kErrorIPCInitializationFailed = 40,
    kErrorLibraryProcessNotInstalled = 41,
    kErrorLibraryProcessLaunchFailed = 42,
    kErrorProcessInfoUnresolved = 43,
    kErrorMoxError = 44,
    kErrorClientUpdateRequired = 45,
    kErrorLibraryProcessUpdateRequired = 46,
    kErrorNoLoggedInUser = 47,
    kErrorNotificationsAlreadyRunning = 48,
    kErrorNoLibraryAccess = 49,
    kErrorJNISetupFailed = 50,
    kErrorJNINotInitialized = 51,
    kErrorJNIClassNotFound = 52,
    kErrorJNIMethodNotFound = 53,
    kErrorNoRenditionSource = 54,
    kErrorNoCachedRendition = 55,
    kErrorDifferentLibraries = 56,
    kErrorNoBeginChanges = 57,
    kErrorChangesDiscarded = 58,
    kErrorAsyncRequestTimedOut = 59,
    kErrorObjectNotInitializedBeforeUse = 60,
    kErrorCancelAlreadyCompleted = 61,
    kErrorCancelAlreadyCancelled = 62,
    kErrorOrderKeysSame = 63,
    kErrorOrderKeysNoSpace = 64,
    kErrorOrderKeysWrongOrder = 65,
    kErrorOrderKeysInvalidSymbols = 66,
    kErrorBadGroup = 67,
    kErrorDifferentClassifiers = 68,
    kErrorGroupNotInLibrary = 69,
    kErrorElementNotInGroup = 70,
    kErrorStorageQuotaExceeded = 71,
    kErrorLibraryProcessSyncFailed = 72,
    kErrorCannotCreateDirectory = 73,
    kErrorCannotRemovePath = 74,
    kErrorCannotMovePath = 75,
    kErrorCannotCopyPath = 76,
    kErrorCannotReadFile = 78,
    kErrorCannotWriteFile = 79,
    kErrorObjectNotYetInitialized = 80,
    kErrorObjectAlreadyInitialized = 81,
};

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
