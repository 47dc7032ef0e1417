/*
 * Defines the exported type strings and finds the one that fits a path's extension. The lookup
 * table points at those strings, so a type's text is changed in one place.
 */
#include "MediaTypes.h"

#include <LumoLibManager/Constants.h>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

namespace LumoLibManager {

const std::string kElementType_Capsule = "application/vnd.orvex.element.graphic+mox";
const std::string kElementType_Audio = "application/vnd.orvex.element.audio+mox";
const std::string kElementType_Image = "application/vnd.orvex.element.image+mox";
const std::string kElementType_Video = "application/vnd.orvex.element.video+mox";

const std::string kMimeType_ImagePNG = "image/png";
const std::string kMimeType_VideoMP4 = "video/mp4";
const std::string kMimeType_JSON = "application/json";
const std::string kMimeType_AudioM4A = "audio/m4a";
const std::string kMimeType_AudioWAV = "audio/wav";
const std::string kMimeType_AudioMPEG = "audio/mpeg";
const std::string kMimeType_AudioMP3 = "audio/mp3";
const std::string kMimeType_AudioAAC = "audio/aac";
const std::string kMimeType_AudioAIF = "audio/aif";
const std::string kMimeType_AudioXAIFF = "audio/x-aiff";

} // namespace LumoLibManager

namespace LumoLibManager::detail {

std::string mediaTypeForExtension(const std::string& source) {
    // Made on first use, after the exported constants it copies.
    static const std::array<std::pair<std::string_view, const std::string*>, 10> kTypes{{
        {"png", &kMimeType_ImagePNG},
        {"mp4", &kMimeType_VideoMP4},
        {"json", &kMimeType_JSON},
        {"m4a", &kMimeType_AudioM4A},
        {"wav", &kMimeType_AudioWAV},
        {"mp2", &kMimeType_AudioMPEG},
        {"mp3", &kMimeType_AudioMP3},
        {"aac", &kMimeType_AudioAAC},
        {"aif", &kMimeType_AudioAIF},
        {"aiff", &kMimeType_AudioXAIFF},
    }};
    // The last dot decides: "take.1.MP3" gives "MP3", plain "wav" stays whole, and "take." leaves
    // an empty extension that matches no entry.
    const size_t dot = source.rfind('.');
    std::string extension = dot == std::string::npos ? source : source.substr(dot + 1);
    for (char& c : extension) {
        // Without the cast to unsigned char, a byte above 127 could reach tolower as a negative
        // value, which is undefined.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Keys must be lower case to match the folded text, and the whole extension is compared, so
    // "aiff" never stops at "aif".
    for (const auto& [known, type] : kTypes) {
        if (extension == known) {
            return *type;
        }
    }
    // The stock-audio code passes this empty type on as it is.
    return {};
}

} // namespace LumoLibManager::detail
