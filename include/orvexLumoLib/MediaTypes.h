#pragma once

// Media types of elements and of representations. An element's type is whatever non-empty text the
// service or its creator gives; these are the ones the SDK and its host know by name.

#include <array>
#include <string_view>

namespace orvexLumoLib {

inline constexpr char kElementType_3D[] = "application/vnd.orvex.element.3d+mox";
inline constexpr char kElementType_Animation[] = "application/vnd.orvex.element.animation+mox";
inline constexpr char kElementType_Audio[] = "application/vnd.orvex.element.audio+mox";
inline constexpr char kElementType_Component[] = "application/vnd.orvex.element.component+mox";
inline constexpr char kElementType_Image[] = "application/vnd.orvex.element.image+mox";
inline constexpr char kElementType_Light[] = "application/vnd.orvex.element.light+mox";
inline constexpr char kElementType_Material[] = "application/vnd.orvex.element.material+mox";
inline constexpr char kElementType_Template[] = "application/vnd.orvex.element.template+mox";
inline constexpr char kElementType_Text[] = "application/vnd.orvex.element.text+mox";
inline constexpr char kElementType_Video[] = "application/vnd.orvex.element.video+mox";

inline constexpr std::array<std::string_view, 10> kElementMediaTypes{
    kElementType_3D,    kElementType_Animation, kElementType_Audio,    kElementType_Component,
    kElementType_Image, kElementType_Light,     kElementType_Material, kElementType_Template,
    kElementType_Text,  kElementType_Video,
};

/// A colour is sent to the service with "force" set (an element's JSON text).
inline constexpr char kElementType_Color[] = "application/vnd.orvex.element.color+mox";
/// The type of the host's capsules.
inline constexpr char kElementType_Graphic[] = "application/vnd.orvex.element.graphic+mox";

inline constexpr char kMimeType_ImagePNG[] = "image/png";
inline constexpr char kMimeType_VideoMP4[] = "video/mp4";
inline constexpr char kMimeType_JSON[] = "application/json";
inline constexpr char kMimeType_AudioM4A[] = "audio/m4a";
inline constexpr char kMimeType_AudioWAV[] = "audio/wav";
inline constexpr char kMimeType_AudioMPEG[] = "audio/mpeg";
inline constexpr char kMimeType_AudioMP3[] = "audio/mp3";
inline constexpr char kMimeType_AudioAAC[] = "audio/aac";
inline constexpr char kMimeType_AudioAIF[] = "audio/aif";
inline constexpr char kMimeType_AudioXAIFF[] = "audio/x-aiff";

} // namespace orvexLumoLib
