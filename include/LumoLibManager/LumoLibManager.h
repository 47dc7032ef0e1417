#pragma once

// The host layer: what a host application calls to reach the user's cloud libraries through the library
// SDK. Start the SDK with Initialize and stop it with a matching Terminate; in between, list libraries,
// read and create elements, and hear of changes.
//
// Every function may be called on any thread and throws nothing. A function that waits for the SDK
// blocks the calling thread for at most 5000 ms from entry to return, the call's bound, whatever it waits
// on meanwhile, and answers an empty text, adds no id or reports false when the SDK fails or does not
// answer within it. A change that has gone out to the library service by then is the exception: its call
// waits for the service's own answer (CreateCapsule, UpdateCapsuleJson). A function that takes a callback
// reports through it; a callback pointer that is null, or that holds no callable, is not called. Texts
// are UTF-8.

#include <LumoLibManager/Constants.h>
#include <LumoLibManager/Export.h>
#include <LumoLibManager/Types.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace LumoLibManager {

// --- Start-up, shut-down and change listener ---------------------------------------------------------

/// Counts one start-up. The first starts the SDK, which launches the library process when it is not
/// running, and returns without waiting for it; until the SDK is ready the queries answer as if there
/// were no libraries. The library-change listener is called once the SDK has come up; a start-up that
/// fails calls nothing and says why in the SDK's log, and is tried again by a Terminate and an Initialize.
LUMOLIBMANAGER_API void Initialize();
/// Counts one shut-down. The one that matches the first Initialize stops the SDK and returns once it has
/// stopped, with no time-out; the host may unload the library then. Called from the library-change
/// listener, it returns without waiting.
LUMOLIBMANAGER_API void Terminate();
/// Replaces the host's one library-change listener (null: none). It is also called once after each
/// start-up whose SDK came up.
LUMOLIBMANAGER_API void SetLibraryChangeListener(const std::shared_ptr<LibraryChangeListener>& listener);
LUMOLIBMANAGER_API void ResetLibraryChangeListener();

// --- Libraries --------------------------------------------------------------------------------------------

/// Adds the ids of all libraries, sorted by name without regard to ASCII case, to `ids`.
LUMOLIBMANAGER_API void GetLibraryList(std::vector<std::string>& ids);
/// Adds the ids of the read-only libraries, in the SDK's order, to `ids`.
LUMOLIBMANAGER_API void GetReadOnlyLibraryList(std::vector<std::string>& ids);
LUMOLIBMANAGER_API std::string GetLibraryNameFromLibraryID(const std::string& libraryId);
/// The id of the library with exactly this name, made when there is none yet.
LUMOLIBMANAGER_API std::string AddNewLibrary(const std::string& name);
/// The id of the user's default library, made when there is none yet.
LUMOLIBMANAGER_API std::string GetDefaultLibraryID();

// --- Elements ---------------------------------------------------------------------------------------------

/// Adds the ids of the library's elements of that type, in the library's order, to `ids`.
LUMOLIBMANAGER_API void GetElementIDsForElementType(const std::string& libraryId,
                                                    const std::string& elementType,
                                                    std::vector<std::string>& ids);
/// Adds the ids of the library's elements whose type is one of `elementTypes`, in the library's order.
LUMOLIBMANAGER_API void GetElementIDsForElementTypes(const std::string& libraryId,
                                                     const std::set<std::string>& elementTypes,
                                                     std::vector<std::string>& ids);
LUMOLIBMANAGER_API std::string GetElementName(const std::string& libraryId, const std::string& elementId);
/// Local paths of an element's content: of its primary representation, of its first alternate that has
/// one, and of its first rendition of `mediaType` that has one. On Windows with backslashes as separators;
/// elsewhere in the native form, as DownloadElementPrimaryRepresentation gives them.
LUMOLIBMANAGER_API std::string GetPrimaryPath(const std::string& libraryId, const std::string& elementId);
LUMOLIBMANAGER_API std::string GetAlternatePath(const std::string& libraryId, const std::string& elementId);
LUMOLIBMANAGER_API std::string GetRenditionPath(const std::string& libraryId, const std::string& elementId,
                                                const std::string& mediaType);
/// The local path of the primary representation of the element that a "cloud-asset://" reference names,
/// as the SDK gives it. The callback runs on an SDK thread, or before the function returns when the
/// SDK is not ready.
LUMOLIBMANAGER_API void DownloadElementPrimaryRepresentation(const std::string& elementRef,
                                                             const std::shared_ptr<PathCallback>& callback);
/// The first element of the library that has a representation at `url`. The callback runs on an SDK
/// thread, or before the function returns when the library is not found.
LUMOLIBMANAGER_API void FindStockElement(const std::string& libraryId, const std::string& url,
                                         const std::shared_ptr<ElementDataCallback>& callback);

// --- Creating elements ------------------------------------------------------------------------------------

/// Adds a capsule: the package file as its primary representation, the JSON file as its alternate, the
/// PNG file and, when it exists, the MP4 file as renditions. The files are handed to the library service,
/// which moves them. The callback runs before the function returns; with `notify`, the library-change
/// listener is told afterwards.
///
/// What the callback is told is what happened. A change that has not gone out to the service within the
/// call's bound is never made: false, and the files stay where they were. One that has gone out is told
/// by the service's own answer, past the bound, or by the failure of its exchange; a last Terminate on
/// another thread ends that wait with false. False after a lost connection to the library process (it
/// stopped or was killed while the change was under way), or after such a Terminate, cannot tell whether
/// the service made the change: before trying again, look for it (the capsule by its name among the
/// library's elements, the description at GetAlternatePath) and check that the files are still in place.
LUMOLIBMANAGER_API void CreateCapsule(const std::string& libraryId, const std::string& elementName,
                                      const std::string& packagePath, const std::string& jsonPath,
                                      const std::string& pngPath, const std::string& mp4Path,
                                      const uint32_t& duration, bool notify,
                                      const std::shared_ptr<CapsuleCallback>& callback);
/// Replaces a capsule's JSON description (all its alternates) by the file at `jsonPath`. The callback
/// runs before the function returns; on success the library-change listener is told afterwards. What
/// false means is as for CreateCapsule.
LUMOLIBMANAGER_API void UpdateCapsuleJson(const std::string& libraryId, const std::string& elementId,
                                          const std::string& jsonPath,
                                          const std::shared_ptr<CapsuleCallback>& callback);
/// Adds a stock-audio element: with a licence, the licensed file as its primary representation and the
/// preview address and file as renditions; without one, the preview address as primary and the preview
/// file as rendition. The callback runs on an SDK thread, or before the function returns when the
/// library is not found or the asset is refused. An asset that has not been handed to the library within
/// the call's bound is answered LibraryNotFound and never added; once handed over, the callback is told
/// the service's own answer. An error that follows a lost connection leaves open, as CreateCapsule's false
/// does, whether the element was made.
LUMOLIBMANAGER_API void CreateStockAudioElement(const std::string& libraryId, const StockAudioAssetData& data,
                                                const std::shared_ptr<ElementDataCallback>& callback);

} // namespace LumoLibManager
