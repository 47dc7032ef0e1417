/*
 * Percent-encodes text for URLs. PercentEncoder works byte by byte: a byte its map allows is
 * copied, the rest become '%' and two hex digits. The three PathUtilities entry points first bring
 * the text to NFC, so that canonically equivalent spellings encode alike, and return an empty
 * result when that fails. They differ in the map used; percentEncodeExceptReservedForURITemplates
 * also keeps triplets that are already there.
 */
#include "PercentTriplets.h"

#include <OrvexMox/Logging.h>
#include <OrvexMox/PathUtilities.h>
#include <OrvexMox/PercentEncoder.h>
#include <OrvexMox/UnicodeNormalization.h>

namespace OrvexMox {

namespace {

// New escapes get upper-case digits; isHexDigit takes either case in existing ones.
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

void PercentEncoder::reportByteOutsideMap(unsigned char uch) {
    // Logged as the constructor's own check, the operation that met the byte.
    if (uch >= MAX)
        Detail::logAssertion("uch < MAX", "map too small", __FILE__, __LINE__, "PercentEncoder");
}

void PercentEncoder::appendEscaped(std::string& out, unsigned char byte) {
    out += '%';
    // 0xE9 is 14 * 16 + 9 and becomes "%E9".
    out += kHexDigits[byte / 16];
    out += kHexDigits[byte % 16];
}

std::string PercentEncoder::encode(const std::string& text) const {
    std::string out;
    // A lower bound: each escape turns one byte into three, and the string then grows by itself.
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isAllowed(byte))
            out += c;
        else
            appendEscaped(out, byte);
    }
    return out;
}

namespace PathUtilities {

namespace detail {

// Copies text with the reserved-and-unreserved map, keeping %XX triplets as they were written. URI
// template literals are copied the same way.
void appendKeepingTriplets(std::string& out, const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        // Both digits must lie inside the text: "%41" at the end qualifies, "%4" does not. A '%'
        // without two digits is put to the map like other bytes.
        if (text[i] == '%' && i + 2 < text.size() && isHexDigit(text[i + 1]) && isHexDigit(text[i + 2])) {
            // Copied unchanged, so "%2f" keeps its lower-case digit and is not escaped a second
            // time.
            out.append(text, i, 3);
            i += 3;
            continue;
        }
        const auto byte = static_cast<unsigned char>(text[i]);
        if (kUnreservedAndReservedEncoder.isAllowed(byte))
            out += text[i];
        else
            PercentEncoder::appendEscaped(out, byte);
        ++i;
    }
}

} // namespace detail

namespace {

// The NFC form that every entry point encodes; a failure is logged under the entry point's domain.
Optional<std::string> normalized(const std::string& text, std::shared_ptr<Error>* outError,
                                 const char* domain, const std::string& logged) {
    auto result = NormalizeNFC(text, outError);
    if (!result.isValid())
        MOX_LOG(domain, MOX_LOG_LEVEL_ERROR,
                "failed with error during NormalizeNFC for this string : " << logged);
    return result;
}

} // namespace

Optional<std::string> percentEncodeExceptUnreserved(const std::string& text,
                                                    std::shared_ptr<Error>* outError) {
    const auto nfc = normalized(text, outError, "mox.pathUtilities.percentEncodeExceptUnreserved", text);
    if (!nfc.isValid())
        return {};
    return kUnreservedEncoder.encode(nfc.value());
}

Optional<std::string> percentEncodeExceptReservedForURITemplates(const std::string& text,
                                                                 std::shared_ptr<Error>* outError) {
    const auto nfc =
        normalized(text, outError, "mox.PathUtilites.percentEncodeExceptReservedForURITemplates", text);
    if (!nfc.isValid())
        return {};
    std::string out;
    out.reserve(nfc.value().size());
    detail::appendKeepingTriplets(out, nfc.value());
    return out;
}

Optional<std::string> escapeForURLPathVariable(const std::string& text, std::shared_ptr<Error>* outError) {
    // One leading slash is dropped, so "//a" becomes "/a".
    const std::string withoutSlash = !text.empty() && text[0] == '/' ? text.substr(1) : text;
    // The log shows the caller's text, slash included, not the shortened one.
    const auto nfc = normalized(withoutSlash, outError, "mox.pathUtilities.escapeForURLPathVariable", text);
    if (!nfc.isValid())
        return {};
    return kUnreservedAndSlashEncoder.encode(nfc.value());
}

} // namespace PathUtilities

} // namespace OrvexMox
