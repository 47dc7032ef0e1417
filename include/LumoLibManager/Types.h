#pragma once

// The records, codes and callables that the host layer's functions take and give.

#include <LumoLibManager/Export.h>
#include <cstdint>
#include <functional>
#include <string>

namespace LumoLibManager {

/// What a request that answers through a callback ended in.
enum ErrorCode : int32_t {
    Success = 0,
    LibraryNotFound = 1,
    ElementNotFound = 2,
    /// Local storage failed or is not supported.
    StorageError = 3,
    /// The connection to the library service failed.
    NetworkError = 4,
    /// No signed-in user, or the user has no access to libraries.
    UserNotAuthorized = 5,
    /// A read-only library or element was to be changed.
    ReadOnly = 6,
    UnknownError = 7,
};

/// One element as the callbacks report it; an empty record has empty texts and zero dates.
struct LibraryElementData {
    std::string id;
    std::string elementRef;
    std::string name;
    /// The element's media type, such as kElementType_Audio.
    std::string type;
    int64_t createdDate = 0;
    int64_t modifiedDate = 0;
};

/// Which kind of stock-audio element is made; any value other than None and Extended acts as Standard.
enum LicenseType : int32_t {
    /// No licensed file: the element holds the preview only.
    None = 0,
    Standard = 1,
    Extended = 2,
};

/// An audio asset of a stock catalogue, as CreateStockAudioElement takes it.
struct LUMOLIBMANAGER_API StockAudioAssetData {
    StockAudioAssetData(const std::string& name, uint64_t contentId, const std::string& stockId,
                        const std::string& searchQuery, const std::string& artist, const std::string& album,
                        bool requiresPerformanceRoyalties, bool isInstrumental, uint64_t duration,
                        uint64_t tempo, uint64_t channels, const std::string& licensedCodec,
                        const std::string& licensedMediaType, uint64_t licensedBitrate,
                        uint64_t licensedSampleRate, const std::string& previewUrl,
                        uint64_t previewSampleRate, const std::string& previewFilePath,
                        LicenseType licenseType, const std::string& licensedUrl);

    /// The new element's name.
    std::string name;
    uint64_t contentId;
    std::string stockId;
    std::string searchQuery;
    std::string artist;
    std::string album;
    bool requiresPerformanceRoyalties;
    bool isInstrumental;
    /// Of both files.
    uint64_t duration;
    uint64_t tempo;
    uint64_t channels;
    std::string licensedCodec;
    /// Taken as it is, not derived from the licensed address.
    std::string licensedMediaType;
    uint64_t licensedBitrate;
    uint64_t licensedSampleRate;
    std::string previewUrl;
    uint64_t previewSampleRate;
    /// A local file, or an address, of the preview.
    std::string previewFilePath;
    LicenseType licenseType;
    std::string licensedUrl;
};

/// Told that the user's libraries changed; it is called with no arguments on a thread of the host layer
/// or of the SDK, never on the thread that called a function of the host layer.
using LibraryChangeListener = std::function<void()>;
/// Whether a capsule was added, or its JSON description replaced.
using CapsuleCallback = std::function<void(bool)>;
/// The outcome and, on success, the local path of a representation's content.
using PathCallback = std::function<void(ErrorCode, const std::string&)>;
/// The outcome and, on success, the element.
using ElementDataCallback = std::function<void(ErrorCode, const LibraryElementData&)>;

} // namespace LumoLibManager
