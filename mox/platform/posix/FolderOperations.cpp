// POSIX defaults of the table's folder operations.

#include "DefaultPlatformFunctions.h"
#include "PosixSupport.h"

#include <OrvexMox/PathUtilities.h>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvexMox {

using posix::failWithErrno;
using posix::failWithErrorCode;
using posix::failWithLastErrno;
using posix::resetError;

namespace fs = std::filesystem;

namespace {

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// False with the error when the folder cannot be listed; *opened tells a folder that could not be opened
// from a listing cut short.
bool listEntries(const std::string& path, std::vector<std::string>& names, ErrorOut outError,
                 bool* opened = nullptr) {
    DIR* directory = ::opendir(path.c_str());
    if (opened != nullptr)
        *opened = directory != nullptr;
    if (directory == nullptr)
        return failWithLastErrno(outError);
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const int failure = errno;
    ::closedir(directory);
    return failure == 0 ? true : failWithErrno(outError, failure);
}

std::string child(const std::string& folder, const std::string& name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Makes the missing folders above `path`, so that a copy or move may name a destination in a folder that
// does not exist yet.
bool createParentFolders(const std::string& path, ErrorOut outError) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    return defaultDirectoryCreator(PathUtilities::deletingLastPathComponent(trimmed), true, outError);
}

// Copies a tree into a destination that must not exist yet. Links are copied as links, never followed,
// and the first entry that cannot be copied fails the copy.
bool copyTree(const std::string& from, const std::string& to, bool makeParents, ErrorOut outError) {
    // The entries are read before the destination exists, so that a destination inside the source is
    // not copied into itself.
    std::vector<std::string> names;
    if (!listEntries(from, names, outError))
        return false;
    if (::mkdir(to.c_str(), 0777) != 0) {
        const int failure = errno;
        if (failure != ENOENT || !makeParents)
            return failWithErrno(outError, failure);
        if (!createParentFolders(to, outError))
            return false;
        if (::mkdir(to.c_str(), 0777) != 0)
            return failWithLastErrno(outError);
    }
    for (const auto& name : names) {
        const std::string source = child(from, name);
        const std::string target = child(to, name);
        struct stat info {};
        if (::lstat(source.c_str(), &info) != 0)
            return failWithLastErrno(outError);
        if (S_ISDIR(info.st_mode)) {
            if (!copyTree(source, target, false, outError))
                return false;
            continue;
        }
        std::error_code code;
        if (S_ISLNK(info.st_mode))
            fs::copy_symlink(source, target, code);
        else if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, code) && !code)
            code = std::make_error_code(std::errc::io_error);
        if (code)
            return failWithErrorCode(outError, code);
    }
    return true;
}

} // namespace

bool defaultDirectoryCreator(const std::string& path, bool withIntermediates, ErrorOut outError) {
    resetError(outError);
    if (!withIntermediates)
        return ::mkdir(path.c_str(), 0777) == 0 ? true : failWithLastErrno(outError);
    if (isDirectory(path))
        return true;
    if (path.empty())
        return failWithErrno(outError, ENOENT);
    // Create each missing folder from the top down; a piece that names an existing file fails with EEXIST.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string prefix = path.substr(0, end);
        if (::mkdir(prefix.c_str(), 0777) != 0 && (errno != EEXIST || !isDirectory(prefix)))
            return failWithLastErrno(outError);
        if (end == std::string::npos || end + 1 >= path.size())
            return true;
    }
}

Optional<std::vector<std::string>> defaultDirectoryContentsProvider(const std::string& path,
                                                                    ErrorOut outError) {
    resetError(outError);
    std::vector<std::string> names;
    bool opened = false;
    // A listing cut short by an error still hands out the names read so far.
    if (!listEntries(path, names, outError, &opened) && !opened)
        return {};
    return names;
}

bool defaultDirectoryCopier(const std::string& from, const std::string& to, ErrorOut outError) {
    resetError(outError);
    return copyTree(from, to, true, outError);
}

bool defaultDirectoryMover(const std::string& from, const std::string& to, ErrorOut outError) {
    resetError(outError);
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0)
        return failWithErrno(outError, EEXIST);
    if (::stat(from.c_str(), &info) != 0)
        return failWithLastErrno(outError);
    if (!S_ISDIR(info.st_mode))
        return failWithErrno(outError, ENOTDIR);
    // The whole tree moves in one step when it stays on its file system; otherwise it is copied and the
    // source removed, and a failed copy is taken back.
    int failure = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (failure == ENOENT) {
        if (!createParentFolders(to, outError))
            return false;
        failure = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    }
    if (failure == 0)
        return true;
    if (failure != EXDEV)
        return failWithErrno(outError, failure);
    std::error_code code;
    if (!copyTree(from, to, true, outError)) {
        fs::remove_all(to, code);
        return false;
    }
    fs::remove_all(from, code);
    return code ? failWithErrorCode(outError, code) : true;
}

} // namespace OrvexMox
