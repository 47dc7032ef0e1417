// POSIX defaults of the table's single-item operations.

#include "DefaultPlatformFunctions.h"
#include "PosixSupport.h"

#include <OrvexMox/DataBuffer.h>
#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvexMox {

using posix::failWithErrno;
using posix::failWithErrorCode;
using posix::failWithLastErrno;
using posix::resetError;

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxWholeFileSize = 0xFFFFFFFFull;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : _fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }

    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    // The result of close(2), so that a write that fails only at close is still reported.
    int close() {
        const int result = _fd >= 0 ? ::close(_fd) : 0;
        _fd = -1;
        return result;
    }

private:
    int _fd;
};

bool writeAll(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// A file that holds no write permission is read-only for every writer, as a read-only file is on Windows
// (also for a user whose rights would pass over the bits).
bool isReadOnlyFile(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// rename(2), keeping an existing destination unless replaceExisting is set (then EEXIST); 0 or the errno.
int renameItem(const std::string& from, const std::string& to, bool replaceExisting) {
    if (replaceExisting)
        return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // File systems without the no-replace flag: the check and the rename are then two steps.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Moves one file. Across file systems it is copied beside the destination first and then renamed into
// place, so a failed copy never touches an existing destination; a source that cannot be removed
// afterwards fails the move, and the copy is taken back.
bool moveItem(const std::string& from, const std::string& to, bool replaceExisting, ErrorOut outError) {
    const int failure = renameItem(from, to, replaceExisting);
    if (failure == 0)
        return true;
    if (failure != EXDEV)
        return failWithErrno(outError, failure);

    const std::string temporary = FileSystemUtilities::generateUniqueSiblingPath(to, ".", "tmp");
    std::error_code code;
    fs::copy(from, temporary, fs::copy_options::copy_symlinks, code);
    if (!code) {
        if (const int placed = renameItem(temporary, to, replaceExisting); placed != 0)
            code = std::error_code(placed, std::generic_category());
    }
    if (code) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return failWithErrorCode(outError, code);
    }
    if (::unlink(from.c_str()) != 0) {
        const int kept = errno;
        ::unlink(to.c_str());
        return failWithErrno(outError, kept);
    }
    return true;
}

} // namespace

// POSIX has no inherited access rules to take over: with InheritPermissions the moved file keeps its mode
// bits.
bool moveOneFile(const std::string& from, const std::string& to, uint32_t flags, ErrorOut outError) {
    return moveItem(from, to, (flags & ReplaceExisting) != 0, outError);
}

std::shared_ptr<DataBuffer> defaultFileDataProvider(const std::string& path, ErrorOut outError) {
    resetError(outError);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0) {
        failWithLastErrno(outError);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        failWithErrno(outError, EISDIR);
        return nullptr;
    }
    const auto size = static_cast<uint64_t>(info.st_size);
    if (size >= kMaxWholeFileSize) {
        setMoxError(outError, kMoxErrorDataTooLarge, "", nullptr);
        return nullptr;
    }
    try {
        // One byte more than the data, so that the bytes are also a NUL-terminated text.
        std::shared_ptr<char> bytes = DataBuffer::allocateCharBuffer(size + 1);
        uint64_t got = 0;
        while (got < size) {
            const ssize_t count = ::read(file.get(), bytes.get() + got, size - got);
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0) {
                failWithLastErrno(outError);
                return nullptr;
            }
            if (count == 0)
                break; // the file shrank since fstat: hand out what it holds now, not zero bytes
            got += static_cast<uint64_t>(count);
        }
        bytes.get()[got] = 0;
        return DataBuffer::make(bytes, got);
    } catch (const std::exception& e) {
        setMoxError(outError, kMoxErrorReadFailed, e.what(), nullptr);
        return nullptr;
    }
}

bool defaultFileDataWriter(const void* bytes, size_t size, const std::string& path, ErrorOut outError) {
    resetError(outError);
    if (size > 0xFFFFFFFFull) {
        setMoxError(outError, kMoxErrorDataTooLarge, "", nullptr);
        return false;
    }
    struct stat existing {};
    const bool targetExists = ::stat(path.c_str(), &existing) == 0;
    if (targetExists && S_ISDIR(existing.st_mode))
        return failWithErrno(outError, EISDIR);
    if (targetExists && isReadOnlyFile(existing))
        return failWithErrno(outError, EACCES);

    // The old content stays whole until the new one is complete: write beside the target, then rename.
    // The sibling's name keeps only the start of the target's, so that it fits wherever the target fits.
    const std::string temporary = FileSystemUtilities::generateUniqueSiblingPath(path, ".", "tmp");
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file.valid())
        return failWithLastErrno(outError);
    bool ok = writeAll(file.get(), static_cast<const char*>(bytes), size);
    if (ok && targetExists)
        ok = ::fchmod(file.get(), existing.st_mode & 07777) == 0;
    if (ok)
        ok = ::fsync(file.get()) == 0;
    int failure = ok ? 0 : errno;
    if (file.close() != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        return failWithErrno(outError, failure);
    }
    return true;
}

bool defaultFileCopier(const std::string& from, const std::string& to, ErrorOut outError) {
    resetError(outError);
    std::error_code code;
    if (fs::is_directory(from, code))
        return failWithErrno(outError, EISDIR);
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, code))
        return failWithErrorCode(outError, code ? code : std::make_error_code(std::errc::io_error));
    return true;
}

bool defaultItemDeleter(const std::string& path, ErrorOut outError) {
    resetError(outError);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return failWithLastErrno(outError);
    // remove_all removes a link to a folder as a link: what it points to is left alone.
    std::error_code code;
    fs::remove_all(path, code);
    return code ? failWithErrorCode(outError, code) : true;
}

Optional<bool> defaultItemExistenceChecker(const std::string& path, ErrorOut outError) {
    resetError(outError);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    failWithLastErrno(outError);
    return {};
}

Optional<bool> defaultDirectoryChecker(const std::string& path, ErrorOut outError) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        failWithLastErrno(outError);
        return {};
    }
    return S_ISDIR(info.st_mode);
}

Optional<int64_t> defaultFileSizeProvider(const std::string& path, ErrorOut outError) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        failWithLastErrno(outError);
        return {};
    }
    if (S_ISDIR(info.st_mode)) {
        failWithErrno(outError, EISDIR);
        return {};
    }
    return static_cast<int64_t>(info.st_size);
}

bool defaultFileTimesGetter(const std::string& path, int64_t* creation, int64_t* modification,
                            ErrorOut outError) {
    struct statx info {};
    // Like the file opened for its times on Windows, a folder is refused.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_TYPE, &info) != 0 ||
        S_ISDIR(info.stx_mode)) {
        setMoxError(outError, kMoxErrorNotFound, "", nullptr);
        return false;
    }
    if (creation != nullptr)
        *creation = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
    if (modification != nullptr)
        *modification = info.stx_mtime.tv_sec;
    return true;
}

bool defaultFileTimesSetter(const std::string& path, const Optional<int64_t>& creation,
                            const Optional<int64_t>& modification, ErrorOut outError) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
        setMoxError(outError, kMoxErrorNotFound, "", nullptr);
        return false;
    }
    // The creation time of a file cannot be set on POSIX; it is left as it is.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = modification.isValid() ? static_cast<time_t>(modification.value()) : 0;
    times[1].tv_nsec = modification.isValid() ? 0 : UTIME_OMIT;
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        return failWithLastErrno(outError);
    return true;
}

} // namespace OrvexMox
