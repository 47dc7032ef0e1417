/*
 * Extracts the "path" member from a parsed service answer and lets it through only after a purely
 * textual check; the file system is not consulted. A missing or empty member and a path that fails
 * the check come back as error values with different messages but the same code. The root test and
 * the separators depend on the platform.
 */
#include "representation/ContentPathAnswer.h"

#include "element/ElementImpl.h"

#include <orvexLumoLib/Error.h>
#include <rapidjson/document.h>
#include <string_view>

namespace _orvexLumoLib {

namespace {

#ifdef _WIN32
constexpr bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool startsAtRoot(const std::string& path) {
    // "C:/" or "C:\"; a share ("\\server"), a device ("\\.\") or a "\\?\" path never matches.
    const auto drive = static_cast<unsigned char>(path[0]);
    // The length test comes first so that path[1] and path[2] exist. OR with 0x20 folds case: 'C'
    // (0x43) becomes 'c' (0x63). "C:file" fails for want of a separator.
    return path.size() >= 3 && ((drive | 0x20) >= 'a' && (drive | 0x20) <= 'z') && path[1] == ':' &&
           isSeparator(path[2]);
}
#else
constexpr bool isSeparator(char c) {
    return c == '/';
}

bool startsAtRoot(const std::string& path) {
    return path.front() == '/';
}
#endif

// A ".." step or a control character. One pass over the bytes: every representation of every answer
// has its path checked.
bool stepsUpwardOrHasControl(std::string_view path) {
    size_t stepStart = 0;
    // Running to i == size() treats the end as a separator, so a final step is checked too: in
    // "/a/.." the last step starts at 3 and ends at 5, length 2. Names such as "..." or "..a"
    // pass.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            if (i - stepStart == 2 && path[stepStart] == '.' && path[stepStart + 1] == '.') {
                return true;
            }
            stepStart = i + 1;
        } else if (static_cast<unsigned char>(path[i]) < 0x20) {
            return true;
        }
    }
    return false;
}

orvexLumoLib::ValueOrError<std::string> refused(const char* message) {
    return orvexLumoLib::ValueOrError<std::string>(
        createErrorWithMessage(kErrorUnexpectedHTTPResponse, message, nullptr));
}

} // namespace

bool isAbsoluteLocalPath(const std::string& path) {
    // The empty test must stay first: startsAtRoot reads the first character unchecked.
    return !path.empty() && startsAtRoot(path) && !stepsUpwardOrHasControl(path);
}

orvexLumoLib::ValueOrError<std::string> localPathFromAnswer(const rapidjson::Value& answer) {
    bool found = false;
    std::string path = jsonValueToPlainText(answer, "path", std::string(), &found);
    if (!found || path.empty()) {
        return refused("The service's answer names no path");
    }
    if (!isAbsoluteLocalPath(path)) {
        return refused("The service's answer names no absolute local path");
    }
    return orvexLumoLib::ValueOrError<std::string>(std::move(path));
}

} // namespace _orvexLumoLib
