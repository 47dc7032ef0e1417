#include "DefaultPlatformFunctions.h"

#include <OrvexMox/Logging.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/UnicodeNormalization.h>
#include <climits>

namespace OrvexMox {

bool fitsNormalizerLength(size_t utf16Length) {
    if (utf16Length <= static_cast<size_t>(INT_MAX))
        return true;
    Detail::logAssertion("len == wstr.length()", "too long", __FILE__, __LINE__, "NormalizeNFC");
    return false;
}

Optional<std::string> NormalizeNFC(const std::string& text, std::shared_ptr<Error>* outError) {
    // The common case, plain ASCII, needs neither a conversion nor an allocation.
    if (isPlainASCII(text))
        return text;
    // The text is read up to its first NUL byte, as the platforms' conversions do.
    Optional<std::string> normalized = normalizeNonASCIIToNFC(std::string(text.c_str()));
    if (!normalized.isValid()) {
        setMoxError(outError, kMoxErrorOperationRefused, "bad conversion" + text, nullptr);
        MOX_LOG("mox.DefaultPlatformFunctions", MOX_LOG_LEVEL_ERROR,
                "failed on unicode normalization because there is invalid UTF-8 format character in "
                    << text);
    }
    return normalized;
}

} // namespace OrvexMox
