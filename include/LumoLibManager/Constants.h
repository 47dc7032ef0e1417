#pragma once

// The media types of elements and of representations that the host layer knows by name. They are made
// when the library is loaded.

#include <LumoLibManager/Export.h>
#include <string>

namespace LumoLibManager {

// Element types.
extern LUMOLIBMANAGER_API const std::string kElementType_Capsule;
extern LUMOLIBMANAGER_API const std::string kElementType_Audio;
extern LUMOLIBMANAGER_API const std::string kElementType_Image;
extern LUMOLIBMANAGER_API const std::string kElementType_Video;

// Representation types.
extern LUMOLIBMANAGER_API const std::string kMimeType_ImagePNG;
extern LUMOLIBMANAGER_API const std::string kMimeType_VideoMP4;
extern LUMOLIBMANAGER_API const std::string kMimeType_JSON;
extern LUMOLIBMANAGER_API const std::string kMimeType_AudioM4A;
extern LUMOLIBMANAGER_API const std::string kMimeType_AudioWAV;
extern LUMOLIBMANAGER_API const std::string kMimeType_AudioMPEG;
extern LUMOLIBMANAGER_API const std::string kMimeType_AudioMP3;
extern LUMOLIBMANAGER_API const std::string kMimeType_AudioAAC;
extern LUMOLIBMANAGER_API const std::string kMimeType_AudioAIF;
extern LUMOLIBMANAGER_API const std::string kMimeType_AudioXAIFF;

} // namespace LumoLibManager
