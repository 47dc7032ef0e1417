/*
 * The path functions here work on the text alone and never look at the file system. Taking a path
 * apart accepts both slash and backslash, through lastSeparator, while pathComponents splits at
 * '/' alone and joining inserts '/'. The extension functions first cut out the last component, so
 * a dot in a directory name is never taken for an extension. Text with backslashes can go through
 * pathWithForwardSlashes before pathComponents.
 */
#include "DefaultPlatformFunctions.h"

#include <OrvexMox/PathUtilities.h>

namespace OrvexMox::PathUtilities {

namespace {

// Position of the last slash or backslash, whichever comes later.
std::string::size_type lastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

bool endsInSeparator(const std::string& text) {
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

} // namespace

std::string lastPathComponent(const std::string& path) {
    const auto separator = lastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// No dot gives an invalid result, a trailing dot a valid empty one: "a" against "a.".
Optional<std::string> pathExtension(const std::string& path) {
    const std::string last = lastPathComponent(path);
    const auto dot = last.rfind('.');
    if (dot == std::string::npos)
        return {};
    return last.substr(dot + 1);
}

std::string deletingPathExtension(const std::string& path) {
    const std::string last = lastPathComponent(path);
    const auto dot = last.rfind('.');
    if (dot == std::string::npos)
        return path;
    // A bare ".profile" yields the empty string; "dir/.profile" goes on to the substr below and
    // yields "dir/".
    if (dot == 0 && last.size() == path.size())
        return {};
    // For "a/b.txt", 7 - 5 + 1 keeps three characters, "a/b".
    return path.substr(0, path.size() - last.size() + dot);
}

std::string deletingLastPathComponent(const std::string& path) {
    // A trailing separator counts, so "a/b/" becomes "a/b".
    const auto separator = lastSeparator(path);
    if (separator == std::string::npos)
        return ".";
    if (separator == 0)
        return "/";
    return path.substr(0, separator);
}

std::string appendPathExtension(const std::string& path, const std::string& extension) {
    return extension.empty() ? path : path + "." + extension;
}

std::string appendPathExtension(const std::string& path, const Optional<std::string>& extension) {
    return extension.isValid() ? appendPathExtension(path, extension.value()) : path;
}

std::string appendPathExtension(const std::string& path, const char* extension) {
    return appendPathExtension(path, std::string(extension));
}

std::string joinPathComponents(const std::vector<std::string>& parts) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        // Empty leading parts add no slash, so {"", "a"} stays relative; {"a", ""} gives "a/".
        if (i > 0 && !joined.empty() && !endsInSeparator(joined))
            joined += '/';
        joined += parts[i];
    }
    return joined;
}

std::string appendPathComponent(const std::string& base, const std::string& component) {
    return joinPathComponents({base, component});
}

std::vector<std::string> pathComponents(std::string path) {
    std::vector<std::string> components;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            components.push_back(path.substr(start, end - start));
        // Steps past the slash; at the end of the text this gives size() + 1 and ends the loop.
        start = end + 1;
    }
    return components;
}

std::string pathWithForwardSlashes(const std::string& path) {
    std::string result = path;
    for (char& c : result) {
        if (c == '\\')
            c = '/';
    }
    return result;
}

// Changes text in place. ASCII text returns true; for other text the result is that of
// lowercaseNonASCII.
bool lowercaseUTF8(std::string& text) {
    if (!isPlainASCII(text))
        return lowercaseNonASCII(text);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return true;
}

std::string fixedIdentifier() {
    return "5d0c6a1e-8f3b-4c27-9e41-b7a2f06d93c8";
}

} // namespace OrvexMox::PathUtilities
