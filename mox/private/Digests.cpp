/*
 * Turns raw bytes into lower-case hex text and supplies the default file and data hashes, both
 * MD5, through hashFile and hashData.
 */
#include "DefaultPlatformFunctions.h"

#include <OrvexMox/Digests.h>

namespace OrvexMox {

std::string hashToHexString(const void* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* data = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // The high half comes first, so 0x3F gives "3f"; unsigned bytes keep the index between 0
        // and 15.
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

Optional<std::string> defaultFileHashProvider(const std::string& path, ErrorOut outError) {
    return hashFile(path, HashAlgorithm::MD5, outError);
}

Optional<std::string> defaultDataHashProvider(const void* bytes, size_t size, ErrorOut outError) {
    return hashData(bytes, size, HashAlgorithm::MD5, outError);
}

} // namespace OrvexMox
