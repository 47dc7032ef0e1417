#pragma once

// The data library's one entrance to the file system. Each function fetches its operation from the
// platform-function table at the call, so a replaced operation takes effect at once. Paths are UTF-8 with
// either slash; folder paths handed out use '/'.

#include <OrvexMox/Error.h>
#include <OrvexMox/Optional.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace OrvexMox {

class DataBuffer;
class Error;

namespace FileSystemUtilities {

// The whole file at `path` (UTF-8). The buffer's bytes are followed by one NUL byte beyond its
// size. When the file cannot be opened, sized or read: no buffer, and the reason in `error`.
std::shared_ptr<DataBuffer> readDataAtPath(const std::string& path, std::shared_ptr<Error>* error);

// Replace the file's content as a whole.
bool writeDataToPath(const std::shared_ptr<DataBuffer>& data, const std::string& path,
                     std::shared_ptr<Error>* outError);
bool writeBytesToPath(const void* bytes, size_t size, const std::string& path,
                      std::shared_ptr<Error>* outError);

// An existing destination file is overwritten.
bool copyFileAtPath(const std::string& from, const std::string& to, std::shared_ptr<Error>* outError);
// The destination must not exist yet.
bool copyDirectoryAtPath(const std::string& from, const std::string& to, std::shared_ptr<Error>* outError);
// A folder or a file. When the kind of the source cannot be told: false and MoxError 6 (over the
// checker's error).
bool copyItemAtPath(const std::string& from, const std::string& to, std::shared_ptr<Error>* outError);

// Keeps the modification time; flags are MoveFlags.
bool moveFileAtPath(const std::string& from, const std::string& to, uint32_t flags,
                    std::shared_ptr<Error>* outError);
bool moveDirectoryAtPath(const std::string& from, const std::string& to, std::shared_ptr<Error>* outError);
// A folder or a file; an existing destination file is not replaced. MoxError 6 as for copyItemAtPath.
bool moveItemAtPath(const std::string& from, const std::string& to, std::shared_ptr<Error>* outError);

// A file, or a folder with everything in it; links inside are removed, not followed.
bool deleteItemAtPath(const std::string& path, std::shared_ptr<Error>* outError);
bool createDirectoryAtPath(const std::string& path, bool withIntermediates, std::shared_ptr<Error>* outError);
// The names of the folder's entries, without "." and "..".
Optional<std::vector<std::string>> enumerateDirectory(const std::string& path,
                                                      std::shared_ptr<Error>* outError);

// A missing item is a valid false; empty only when it cannot be told.
Optional<bool> itemExistsAtPath(const std::string& path, std::shared_ptr<Error>* outError);
Optional<bool> isDirectoryAtPath(const std::string& path, std::shared_ptr<Error>* outError);
Optional<int64_t> fileSizeAtPath(const std::string& path, std::shared_ptr<Error>* outError);
// Seconds since 1970-01-01 UTC; either pointer may be null.
bool getFileTimesAtPath(const std::string& path, int64_t* creation, int64_t* modification,
                        std::shared_ptr<Error>* outError);
// Sets the times that are present.
bool setFileTimesAtPath(const std::string& path, const Optional<int64_t>& creation,
                        const Optional<int64_t>& modification, std::shared_ptr<Error>* outError);
Optional<std::string> canonicalizePath(const std::string& path, std::shared_ptr<Error>* outError);

// Lower-case hexadecimal digests (MD5 with the defaults); empty on failure.
Optional<std::string> hashForFileAtPath(const std::string& path, std::shared_ptr<Error>* outError);
Optional<std::string> hashForData(const void* bytes, size_t size);

// Ends in '/'; empty when the system has no usable temporary folder.
std::string temporaryDirectoryPath();
Optional<std::string> localApplicationDataDirectoryPath(std::shared_ptr<Error>* outError);
// <temporary folder>/<new lower-case UUID>; nothing is created. Empty without a temporary folder.
std::string generateUniqueTemporaryPath();
// <folder of path>/<prefix><name cut to 32 bytes>_<new UUID>[.<extension>]; nothing is created.
std::string generateUniqueSiblingPath(const std::string& path, const std::string& prefix,
                                      const std::string& extension);
// The longest prefix of at most maxBytes bytes that ends before a UTF-8 character start.
std::string truncateUTF8(const std::string& text, size_t maxBytes);

// Owns whatever comes to exist at a new unique temporary path, and deletes it when destroyed.
class ScopedTemporaryPath {
public:
    ScopedTemporaryPath();
    ScopedTemporaryPath(ScopedTemporaryPath&& other) noexcept;
    ScopedTemporaryPath(const ScopedTemporaryPath&) = delete;
    ScopedTemporaryPath& operator=(const ScopedTemporaryPath&) = delete;
    ScopedTemporaryPath& operator=(ScopedTemporaryPath&&) = delete;
    ~ScopedTemporaryPath();

    // Empty after the path was handed to another one.
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

} // namespace FileSystemUtilities
} // namespace OrvexMox
