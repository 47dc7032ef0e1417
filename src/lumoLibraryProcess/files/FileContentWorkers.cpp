/*
 * Reads and replaces whole files with standard streams, turning stream and filesystem exceptions
 * into error objects that describe the path. Writing first makes sure the folder exists, then
 * fills a temporary sibling and renames it over the target. Stream exceptions are switched on
 * before opening, so failures to open, read, write or close reach the same handlers.
 */
#include "files/FileContentWorkers.h"

#include "files/FileOperationTexts.h"

#include <OrvexMox/FileSystemUtilities.h>
#include <fstream>
#include <sstream>

namespace _orvexLumoLib {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<OrvexMox::Error> error(int32_t code, const std::string& text) {
    return createErrorWithMessage(code, text.c_str(), nullptr);
}

} // namespace

std::shared_ptr<OrvexMox::Error> createFoldersForFile(const fs::path& path) {
    try {
        // The path is copied because remove_filename changes the object it is called on;
        // "a/b/c.txt" gives "a/b/".
        const fs::path folder = fs::path(path).remove_filename();
        // A bare file name lies in the current folder, which exists.
        if (folder.empty() || fs::exists(folder))
            return nullptr;
        // With an error_code the call reports failure without throwing, so the system's own code
        // can go into the text. A folder that someone else made since the exists check is no
        // error.
        std::error_code code;
        fs::create_directories(folder, code);
        if (!code)
            return nullptr;
        const std::ios_base::failure failure("Cannot create folder for file ", code);
        return error(73,
                     describePathStatus("Create create_directories of file failed, path: ", path, failure));
    } catch (const std::exception& e) {
        const std::ios_base::failure failure(std::string("Cannot create folders for file, reason:") +
                                             e.what());
        return error(73, describePathStatus("path: ", path, failure));
    }
}

orvexLumoLib::ValueOrError<std::string> readFileContent(const fs::path& path) {
    try {
        // A folder opens as a stream on some systems and then reads as nothing.
        if (fs::is_directory(path))
            throw std::ios_base::failure("Cannot read a folder",
                                         std::make_error_code(std::errc::is_a_directory));
        std::ifstream file;
        file.exceptions(std::ios::failbit | std::ios::badbit);
        // Binary, and by the path itself (wide on Windows): the bytes come back unchanged.
        file.open(path, std::ios::in | std::ios::binary);
        std::ostringstream content;
        // At the end of the file peek sets only eofbit, which is not in the exception mask, so an
        // empty file gives an empty string and not an error.
        if (file.peek() != std::ifstream::traits_type::eof())
            content << file.rdbuf();
        file.close();
        return content.str();
    } catch (const std::ios_base::failure& e) {
        // The stream failure has its own handler, ahead of its base class, so that its error code
        // reaches the text.
        return error(78, describePathStatus("Read file exception", path, e));
    } catch (const std::exception& e) {
        return error(78, describePathStatus("Read file exception", path, emptyStreamFailure()) +
                             ", reason:" + e.what());
    }
}

std::shared_ptr<OrvexMox::Error> writeFileContent(const fs::path& path, const std::string& content) {
    if (auto folderError = createFoldersForFile(path))
        return folderError;
    // A name of its own for every write, so that two writes never share a temporary file.
    const fs::path temporary =
        pathFromUtf8(OrvexMox::FileSystemUtilities::generateUniqueSiblingPath(utf8Path(path), ".", "tmp"));
    try {
        {
            std::ofstream file;
            file.exceptions(std::ios::failbit | std::ios::badbit);
            file.open(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
            file.write(content.data(), static_cast<std::streamsize>(content.size()));
            // Closing flushes the buffered bytes, and a failure here throws before the rename; the
            // destructor would swallow it and a cut-off file could replace the target.
            file.close();
        }
        fs::rename(temporary, path);
        return nullptr;
    } catch (const std::ios_base::failure& e) {
        // The clean-up has a separate error code, so a failed removal neither throws nor hides the
        // write failure being reported.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return error(79, describePathStatus("Write file exception", path, e));
    } catch (const std::exception& e) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return error(79, describePathStatus("Write file exception", path, emptyStreamFailure()) +
                             ", reason:" + e.what());
    }
}

} // namespace _orvexLumoLib
