/*
 * Forwards whole-text reads and writes of one path to the asynchronous file layer, turning its
 * error results into a bool or an empty text, and builds checked paths inside the cache folder.
 */
#include "files/FileBasedContentStorage.h"

#include "files/FileOperationTexts.h"

#include <OrvexMox/PathUtilities.h>

namespace _orvexLumoLib {

void FileBasedContentStorage::dump(std::string content, const std::function<void(bool)>& callback) const {
    // The lambda holds its own copy of the callback, so the caller's function object may be gone
    // by the time the task ends.
    _files.write_content(_path, std::move(content), [callback](std::shared_ptr<OrvexMox::Error> error) {
        if (callback)
            callback(error == nullptr);
    });
}

void FileBasedContentStorage::load(const std::function<void(std::string)>& callback) const {
    _files.read_content(_path, [callback](orvexLumoLib::ValueOrError<std::string> result) {
        if (!callback)
            return;
        callback(result.isValid() ? std::move(result).value() : std::string());
    });
}

std::filesystem::path cacheFolderPath(const std::filesystem::path& root) {
    return root / kCacheFolderName;
}

std::filesystem::path cacheItemPath(const std::filesystem::path& root, const std::string& name) {
    if (name.empty() || !OrvexMox::PathUtilities::isValidFileName(name))
        throw predefinedError(kErrorInvalidArgument);
    return cacheFolderPath(root) / pathFromUtf8(name);
}

} // namespace _orvexLumoLib
