/*
 * Answers two questions about paths, the extension from the text alone and the existence of a file
 * from the file system.
 */
#include <dovizoz/FileUtils.h>
#include <dovizoz/Strings.h>
#include <filesystem>

namespace dovizoz::utility {

std::string FileUtils::GetPathExtension(std::string_view utf8Path, bool lowerCase) {
    const size_t nameStart = utf8Path.find_last_of("/\\");
    const std::string_view name =
        nameStart == std::string_view::npos ? utf8Path : utf8Path.substr(nameStart + 1);
    // Searching only the name keeps dots in folders out: "/a.b/readme" gives "", "/a.b/X.TXT"
    // gives ".txt", and ".profile" is returned whole.
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return {};
    }
    std::string extension(name.substr(dot));
    if (lowerCase) {
        for (char& c : extension) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    }
    return extension;
}

bool FileUtils::FileExists(std::u16string_view utf16Path) {
    if (utf16Path.empty()) {
        return false;
    }
    const std::string utf8 = string::UTF16to8(utf16Path);
    std::error_code ec;
    // Built from a u8string so that the bytes are read as UTF-8 on every platform. The error_code
    // form does not throw; a path that cannot be queried counts as no file.
    const std::filesystem::file_status status =
        std::filesystem::status(std::filesystem::path(std::u8string(utf8.begin(), utf8.end())), ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

} // namespace dovizoz::utility
