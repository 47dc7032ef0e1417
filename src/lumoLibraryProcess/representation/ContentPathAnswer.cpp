#include "representation/ContentPathAnswer.h"

#include "element/ElementImpl.h"

#include <algorithm>
#include <orvexLumoLib/Error.h>
#include <rapidjson/document.h>
#include <string_view>

namespace _orvexLumoLib {

namespace {

#ifdef _WIN32
constexpr std::string_view kSeparators = "/\\";

bool startsAtRoot(const std::string& path) {
    // "C:/" or "C:\"; a share ("\\server"), a device ("\\.\") or a "\\?\" path never matches.
    const auto drive = static_cast<unsigned char>(path[0]);
    return path.size() >= 3 && ((drive | 0x20) >= 'a' && (drive | 0x20) <= 'z') && path[1] == ':' &&
           kSeparators.find(path[2]) != std::string_view::npos;
}
#else
constexpr std::string_view kSeparators = "/";

bool startsAtRoot(const std::string& path) {
    return path.front() == '/';
}
#endif

bool stepsUpward(std::string_view path) {
    while (!path.empty()) {
        const size_t end = std::min(path.find_first_of(kSeparators), path.size());
        if (path.substr(0, end) == "..") {
            return true;
        }
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    return false;
}

orvexLumoLib::ValueOrError<std::string> refused(const char* message) {
    return orvexLumoLib::ValueOrError<std::string>(
        createErrorWithMessage(kErrorUnexpectedHTTPResponse, message, nullptr));
}

} // namespace

bool isAbsoluteLocalPath(const std::string& path) {
    if (path.empty() ||
        std::any_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
        return false;
    }
    return startsAtRoot(path) && !stepsUpward(path);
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
