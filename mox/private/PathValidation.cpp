/*
 * Two sets of checks for names and paths. isValidAbsolutePath strips the leading slash and hands
 * over to isValidRelativePath, which applies length limits and the caller's flags to the
 * components between slashes. isValidPath takes relative and absolute paths alike, has no flags or
 * length limits, and tests components with the regular expression in isValidFileName. Both sets
 * share isReservedDeviceName, and both refuse empty components such as the one in "a//b".
 */
#include <OrvexMox/PathUtilities.h>
#include <regex>
#include <sstream>
#include <unordered_set>

namespace OrvexMox::PathUtilities {

namespace {

// Windows opens a device for these names whatever their case and extension ("con.txt", "CON.tar.gz").
const std::unordered_set<std::string> kReservedDeviceNames = {
    "CON", "PRN", "AUX", "NUL", "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8",
    "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9",
    // The superscript digits one, two and three count as digits for device names.
    "COM\xC2\xB9", "COM\xC2\xB2", "COM\xC2\xB3", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3"};

// Characters that Windows names cannot hold, and a trailing blank or dot.
const std::regex kForbiddenNameCharacters("[\\\\:*?\"/|<>\\x00-\\x1F\\x7F]|[ .]$", std::regex::ECMAScript);

// Case-sensitive, unlike the device names. The bare prefix "mox" also catches longer names such as
// "moxie".
bool isStorageReservedName(const std::string& component) {
    return component == "manifest" || component == "mimetype" || hasPrefix(component, ".mox") ||
           hasPrefix(component, "mox");
}

bool isAlwaysForbidden(unsigned char byte) {
    switch (byte) {
    case '"':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case 0x7F:
        return true;
    default:
        // Control characters are refused; bytes from 0x80 up pass, so UTF-8 names are not
        // restricted here.
        return byte < 0x20;
    }
}

bool isValidComponent(const std::string& component, uint32_t flags) {
    if (component.empty() || component.size() > kMaxComponentLength)
        return false;
    if (!hasValidNameCharacters(component, flags))
        return false;
    if ((flags & allowReservedNames) == 0 &&
        (isStorageReservedName(component) || isReservedDeviceName(component)))
        return false;
    return true;
}

} // namespace

bool hasPrefix(const std::string& text, const std::string& prefix) {
    // compare clips the range to the text, so a text shorter than the prefix is unequal rather
    // than an error.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string nameWithoutExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

bool isReservedDeviceName(const std::string& name) {
    // Cut at the first dot, not the last: "CON.tar.gz" gives "CON". Without a dot, npos keeps the
    // whole name.
    std::string stem = name.substr(0, name.find('.'));
    // "con .txt" leaves "con ", which must still match "CON".
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    // Three bytes for "CON", four for "COM1", five for "COM" with a superscript digit, which takes
    // two bytes in UTF-8.
    if (stem.size() < 3 || stem.size() > 5)
        return false;
    for (char& c : stem) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return kReservedDeviceNames.count(stem) != 0;
}

bool hasValidNameCharacters(const std::string& name, uint32_t flags) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (isAlwaysForbidden(byte))
            return false;
        if (byte == '*' && (flags & allowAsterisk) == 0)
            return false;
        if (byte == '|' && (flags & allowVerticalBar) == 0)
            return false;
    }
    if (!name.empty()) {
        // No flag lifts this, so "." and ".." are refused as components too.
        if (name.back() == '.')
            return false;
        if (name.back() == ' ' && (flags & allowTrailingSpace) == 0)
            return false;
    }
    return true;
}

bool isValidRelativePath(const std::string& path, uint32_t flags) {
    if (path.empty() || path.size() > kMaxPathLength)
        return false;
    // getline yields no empty component after a final slash, so the loop below would accept "a/".
    if ((flags & allowTrailingSlash) == 0 && path.size() > 1 && path.back() == '/')
        return false;
    std::istringstream stream(path);
    std::string component;
    while (std::getline(stream, component, '/')) {
        if (!isValidComponent(component, flags))
            return false;
    }
    return true;
}

bool isValidAbsolutePath(const std::string& path, uint32_t flags) {
    if (path.empty() || path[0] != '/')
        return false;
    if (path.size() == 1)
        return (flags & allowRoot) != 0;
    return isValidRelativePath(path.substr(1), flags);
}

bool isValidFileName(const std::string& name) {
    // An empty name passes, which is why isValidPath tests for it separately.
    return !isReservedDeviceName(name) && !std::regex_search(name, kForbiddenNameCharacters);
}

bool isValidPath(const std::string& path) {
    if (path.empty())
        return false;
    if (path == "/")
        return true;
    if (path.back() == '/')
        return false;
    std::istringstream stream(path[0] == '/' ? path.substr(1) : path);
    std::string component;
    while (std::getline(stream, component, '/')) {
        if (component.empty() || !isValidFileName(component))
            return false;
    }
    return true;
}

} // namespace OrvexMox::PathUtilities
