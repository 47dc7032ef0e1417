// Expands arbitrary URI templates with arbitrary values, and percent-encodes arbitrary texts. An
// expansion never fails on its own and writes only characters a URI may hold, with every '%' starting
// a triplet; decoding what an encoder wrote gives back the NFC form of its text, where the encoder
// that keeps triplets also keeps what they stand for.
//
// The input is the template, a NUL byte, then the values separated by 0x01 bytes. A value that holds
// '=' is given as key/value pairs (separated by ';'), one that holds ',' as a list, and the empty value
// as undefined.

#include "FuzzCheck.h"

#include <OrvexMox/Logging.h>
#include <OrvexMox/PathUtilities.h>
#include <OrvexMox/URITemplate.h>
#include <OrvexMox/UnicodeNormalization.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace OrvexMox;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isTripletAt(const std::string& text, size_t i) {
    return text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0;
}

// Replaces every "%XX" triplet by its byte and leaves a '%' that starts none as it is.
std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (isTripletAt(text, i)) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isURICharacter(char c) {
    static const std::string kAllowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                        "-_.~:/?#[]@!$&'()*+,;=%";
    return kAllowed.find(c) != std::string::npos;
}

void checkURIText(const std::string& text, const char* what) {
    for (size_t i = 0; i < text.size(); ++i) {
        require(isURICharacter(text[i]), what);
        require(text[i] != '%' || isTripletAt(text, i), "every '%' starts a triplet");
    }
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
        pieces.push_back(text.substr(start, at - start));
    pieces.push_back(text.substr(start));
    return pieces;
}

void checkEncoders(const std::string& text) {
    const Optional<std::string> nfc = NormalizeNFC(text, nullptr);
    const auto unreserved = PathUtilities::percentEncodeExceptUnreserved(text, nullptr);
    const auto reserved = PathUtilities::percentEncodeExceptReservedForURITemplates(text, nullptr);
    const auto pathVariable = PathUtilities::escapeForURLPathVariable(text, nullptr);
    require(unreserved.isValid() == nfc.isValid() && reserved.isValid() == nfc.isValid() &&
                pathVariable.isValid() == nfc.isValid(),
            "the encoders fail exactly where NFC fails");
    if (!nfc.isValid())
        return;
    checkURIText(unreserved.value(), "the unreserved encoder writes URI characters only");
    checkURIText(reserved.value(), "the reserved encoder writes URI characters only");
    checkURIText(pathVariable.value(), "the path encoder writes URI characters only");
    require(decoded(unreserved.value()) == nfc.value(), "the unreserved encoding decodes to the text");
    require(decoded(reserved.value()) == decoded(nfc.value()),
            "the reserved encoding keeps what triplets mean");
    const std::string& n = nfc.value();
    require(decoded(pathVariable.value()) == (n.empty() || n[0] != '/' ? n : n.substr(1)),
            "the path encoding decodes to the text without its leading slash");
}

} // namespace

// Refusing a malformed template or text is logged as an error by design, and a run of millions of
// inputs would write gigabytes of those lines; assertion records, a broken promise, still show.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogLevel(MOX_LOG_LEVEL_ALWAYS);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t end = input.find('\0');
    const std::string uriTemplate = input.substr(0, end);
    const std::vector<std::string> values =
        end == std::string::npos ? std::vector<std::string>{} : split(input.substr(end + 1), '\x01');

    size_t next = 0;
    std::vector<std::string> names;
    bool valuesValid = true;
    auto resolver = [&](URITemplateAppender& appender, const std::string& name,
                        std::shared_ptr<Error>* error) {
        names.push_back(name);
        valuesValid = valuesValid && NormalizeNFC(name, nullptr).isValid();
        if (values.empty())
            return true;
        // Each text the appender is given must be valid for the expansion to succeed (NFC reads a text
        // up to its first NUL, so a piece can be malformed where the whole value is not).
        auto given = [&](const std::string& text) {
            valuesValid = valuesValid && NormalizeNFC(text, nullptr).isValid();
            return text;
        };
        const std::string& value = values[next++ % values.size()];
        if (value.empty())
            return true;
        if (value.find('=') != std::string::npos) {
            for (const std::string& pair : split(value, ';')) {
                const size_t equals = pair.find('=');
                if (!appender.appendKeyValue(
                        {given(pair.substr(0, equals)),
                         given(equals == std::string::npos ? "" : pair.substr(equals + 1))},
                        error))
                    return false;
            }
            return true;
        }
        if (value.find(',') != std::string::npos) {
            for (const std::string& item : split(value, ','))
                if (!appender.appendListItem(given(item), error))
                    return false;
            return true;
        }
        return appender.appendValue(given(value), error);
    };
    std::shared_ptr<Error> error;
    const auto expanded = PathUtilities::expandURITemplate(uriTemplate, resolver, &error);
    for (const std::string& name : names)
        require(!name.empty(), "the resolver is never asked for an unnamed variable");
    if (valuesValid) {
        if (!expanded.isValid() && error)
            std::fprintf(stderr, "expansion failed: %s\n", error->description().c_str());
        require(expanded.isValid(), "an expansion with valid values succeeds");
        checkURIText(expanded.value(), "an expansion writes URI characters only");
    }

    checkEncoders(uriTemplate);
    for (const std::string& value : values)
        checkEncoders(value);
    return 0;
}
