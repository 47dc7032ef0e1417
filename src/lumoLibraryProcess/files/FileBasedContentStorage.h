#pragma once

// One text content kept in one file, read and replaced through the asynchronous file layer, and the
// paths of the content cache under a root folder.

#include "files/AsyncFileSystem.h"

#include <filesystem>
#include <functional>
#include <string>

namespace _orvexLumoLib {

inline const std::string kLinksFolderName = "links";
inline const std::string kCacheFolderName = "cache";
inline const std::string kRenditionsFolderName = "renditions";

class FileBasedContentStorage {
public:
    // The file layer must outlive the storage's tasks.
    FileBasedContentStorage(std::filesystem::path path, const async_filesystem_ex& files)
        : _path(std::move(path))
        , _files(files) {}

    // Replaces the file's content (its folders are made); the callback later learns whether it was written.
    void dump(std::string content, const std::function<void(bool)>& callback) const;
    // The callback later receives the file's content, or an empty text when it could not be read (a file
    // not written yet included).
    void load(const std::function<void(std::string)>& callback) const;

private:
    std::filesystem::path _path;
    const async_filesystem_ex& _files;
};

std::filesystem::path cacheFolderPath(const std::filesystem::path& root);
// root/cache/name. A name that is empty, holds a separator or a character Windows names cannot hold, ends
// in a dot or a blank, or is a device name in any case throws the shared SDK error of code 2: a name
// from outside never leaves the cache folder.
std::filesystem::path cacheItemPath(const std::filesystem::path& root, const std::string& name);

} // namespace _orvexLumoLib
