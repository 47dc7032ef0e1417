/*
 * Builds the diagnostic texts of failed file operations. The failure-text functions put the
 * message, the code and its description first, then append describePathStatus for each path
 * involved. That function queries the disk while the text is being built, so the state it reports
 * can differ from what the failed operation met. Paths are written through utf8Path, which keeps
 * them independent of the system's narrow character set.
 */
#include "files/FileOperationTexts.h"

#include <sstream>

namespace _orvexLumoLib {

namespace fs = std::filesystem;

namespace {

// Gives nine characters in the order owner, group, others, with a dash for each bit not set: mode
// 0640 gives "rw-r-----".
std::string permissionText(fs::perms permissions) {
    static constexpr struct {
        fs::perms bit;
        char letter;
    } kBits[] = {
        {fs::perms::owner_read, 'r'},  {fs::perms::owner_write, 'w'},  {fs::perms::owner_exec, 'x'},
        {fs::perms::group_read, 'r'},  {fs::perms::group_write, 'w'},  {fs::perms::group_exec, 'x'},
        {fs::perms::others_read, 'r'}, {fs::perms::others_write, 'w'}, {fs::perms::others_exec, 'x'}};
    std::string text;
    for (const auto& entry : kBits)
        text += (permissions & entry.bit) != fs::perms::none ? entry.letter : '-';
    return text;
}

} // namespace

std::string utf8Path(const fs::path& path) {
    // In C++20 u8string returns char8_t text, which does not convert to std::string, so the bytes
    // are copied over.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path pathFromUtf8(const std::string& text) {
    // A path built from char8_t text is read as UTF-8; built from the std::string itself it would
    // be read in the native narrow encoding, which on Windows may be another code page.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::ios_base::failure emptyStreamFailure() {
    return std::ios_base::failure("");
}

std::string describePathStatus(const std::string& prefix, const fs::path& path,
                               const std::ios_base::failure& failure) {
    std::ostringstream text;
    text << prefix << utf8Path(path) << " Raw reason: system err code: " << failure.code().category().name()
         << ":" << failure.code().value() << " message: " << failure.what() << "\n";
    try {
        // A missing path comes back as a status of type not_found and takes the first branch; the
        // handler below is for queries that fail, such as one denied access.
        const fs::file_status status = fs::status(path);
        if (!fs::exists(status))
            text << "path does not exist \n";
        else
            text << "path exists\n"
                 << "permissions: " << permissionText(status.permissions()) << "\n";
    } catch (const std::exception& e) {
        text << "Cannot get stat of the file:\n" << utf8Path(path) << " message: " << e.what() << "\n";
    }
    return text.str();
}

std::string singlePathFailureText(const std::string& message, const std::error_code& code,
                                  const fs::path& path) {
    // The system error stands in the front part only. The path description gets the empty stream
    // failure, so its "Raw reason" does not repeat this code.
    return message + ", system error code:(" + std::to_string(code.value()) + ") " + code.message() +
           describePathStatus(" path info: ", path, emptyStreamFailure());
}

std::string twoPathFailureText(const std::string& message, const std::error_code& code, const fs::path& from,
                               const fs::path& to) {
    return message + ", system error code:(" + std::to_string(code.value()) + ") " + code.message() +
           describePathStatus(" path from: ", from, emptyStreamFailure()) +
           describePathStatus(" path to: ", to, emptyStreamFailure());
}

std::string wrappedWriteErrorText(const std::string& message, const std::shared_ptr<OrvexMox::Error>& error,
                                  const fs::path& path) {
    // A null error is written as code 0 with an empty description.
    return message + ", intrnal error:(" + std::to_string(error ? error->code() : 0) + ") " +
           (error ? error->description() : std::string()) +
           describePathStatus(" path info: ", path, emptyStreamFailure());
}

std::string wrappedReadErrorText(const std::string& message, const std::shared_ptr<OrvexMox::Error>& error,
                                 const fs::path& path) {
    return message + ", internal error info:(" + std::to_string(error ? error->code() : 0) + ") " +
           (error ? error->description() : std::string()) +
           describePathStatus(" path Info: ", path, emptyStreamFailure());
}

} // namespace _orvexLumoLib
