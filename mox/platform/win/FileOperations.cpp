// Win32 defaults of the table's single-item operations, over long paths.

#include "DefaultPlatformFunctions.h"
#include "Win32Files.h"

#include <OrvexMox/DataBuffer.h>
#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/Logging.h>
#include <OrvexMox/LongPath.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PlatformError.h>
#include <OrvexMox/TextConversion.h>
#include <aclapi.h>
#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace OrvexMox {

namespace {

// The largest size a DWORD can hold. The writer accepts exactly this many bytes. The reader stops
// one short of it, because the added NUL would wrap a 32-bit size_t to zero.
constexpr uint64_t kMaxWholeFileSize = 0xFFFFFFFFull;

void resetError(ErrorOut outError) {
    if (outError != nullptr)
        outError->reset();
}

bool failWithLastError(ErrorOut outError) {
    setErrorFromLastError(outError);
    return false;
}

FILETIME toFileTime(int64_t seconds) {
    const uint64_t ticks = unixTimeToFileTime(seconds);
    FILETIME time;
    // Splits the 64-bit tick count into halves: 0x0123456789ABCDEF gives low 0x89ABCDEF and high
    // 0x01234567.
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

int64_t fromFileTime(const FILETIME& time) {
    // The high half is widened before the shift; shifting a 32-bit value by 32 is undefined.
    return fileTimeToUnixTime(static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime);
}

// Leaves the reason for a failure in the thread's last error, where the caller has to fetch it
// before making another system call.
bool writeAll(HANDLE file, const char* bytes, size_t size) {
    while (size > 0) {
        // WriteFile takes a 32-bit length, so large data goes out in pieces of up to 0x40000000
        // bytes. For 0xFFFFFFFF bytes, with each write complete, that is three full pieces and one
        // of 0x3FFFFFFF.
        const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, bytes, chunk, &written, nullptr))
            return false;
        // A success that wrote nothing would repeat forever. It sets no error of its own, so one
        // is supplied for the caller.
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

// A file opened for reading or setting its times; a file that cannot be opened is MoxError 3.
HANDLE openForTimes(const std::string& path, DWORD access, ErrorOut outError) {
    std::wstring wide;
    if (!win32::longPath(path, wide, outError))
        return INVALID_HANDLE_VALUE;
    // Opened without backup semantics, which Windows requires for folders: a folder's times cannot
    // be read or set this way and end in the same error as a missing file.
    HANDLE file = CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        setMoxError(outError, kMoxErrorNotFound, "", nullptr);
    return file;
}

} // namespace

std::wstring toLongWidePath(const std::string& path, bool addPrefix) {
    return utf8ToUtf16(toLongPath(path, addPrefix));
}

// The copy comes from malloc, so the caller releases it with free. Null comes back for a null path
// or when memory runs out; an exception from the conversion passes through to the caller.
wchar_t* toLongWidePathCString(const char* path) {
    if (path == nullptr)
        return nullptr;
    const std::wstring wide = toLongWidePath(path, true);
    // In bytes, terminator included: three characters take 3 * 2 + 2 = 8.
    const size_t bytes = wide.size() * sizeof(wchar_t) + sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(std::malloc(bytes));
    if (copy != nullptr)
        std::memcpy(copy, wide.c_str(), bytes);
    return copy;
}

namespace win32 {

// Turns the conversion's exceptions into an error for the functions here that report through
// outError. On failure wide keeps its former value.
bool longPath(const std::string& path, std::wstring& wide, ErrorOut outError) {
    try {
        wide = toLongWidePath(path, true);
        return true;
    } catch (const std::exception&) {
        // Text that is not UTF-8 names no file.
        setWin32PlatformError(ERROR_INVALID_NAME, outError);
        return false;
    }
}

// Describes a link itself and not its target, which deleteItemWide relies on. On failure the
// reason stays in the thread's last error for the caller to read at once.
bool attributes(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) != 0;
}

// On a move with ReplaceExisting the destination is replaced as one step where the system can; a
// destination that cannot be replaced keeps its content.
bool moveFileWide(const std::wstring& from, const std::wstring& to, uint32_t flags, ErrorOut outError) {
    const bool replace = (flags & ReplaceExisting) != 0;
    // ReplaceFileW needs an existing destination and carries that file's attributes and access
    // list over to the new content. If it fails, for instance because there is no destination yet,
    // its error is dropped and the plain move below decides the outcome.
    bool moved = replace && ReplaceFileW(to.c_str(), from.c_str(), nullptr, 0, nullptr, nullptr) != 0;
    if (!moved) {
        // Allowing a copy lets the move cross volumes. Without the replace flag an existing
        // destination makes the move fail.
        const DWORD moveFlags = MOVEFILE_COPY_ALLOWED | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
        if (MoveFileExW(from.c_str(), to.c_str(), moveFlags)) {
            moved = true;
        } else if (GetLastError() == ERROR_ENCRYPTION_FAILED) {
            MOX_LOG(
                "mox.DefaultPlatformFunctions", MOX_LOG_LEVEL_INFO,
                "::MoveFileExW() failed with ERROR_ENCRYPTION_FAILED error, falling back to ::CopyFile2()");
            // The last argument means "fail if the target exists", hence the inverse of replace.
            if (!CopyFileW(from.c_str(), to.c_str(), replace ? FALSE : TRUE))
                return failWithLastError(outError);
            // A source that stays behind would make the move a copy: the copy is taken back.
            if (!DeleteFileW(from.c_str())) {
                // Saved first, because the DeleteFileW that follows can overwrite the last error.
                const DWORD failure = GetLastError();
                DeleteFileW(to.c_str());
                setWin32PlatformError(failure, outError);
                return false;
            }
            moved = true;
        } else {
            return failWithLastError(outError);
        }
    }
    if ((flags & InheritPermissions) != 0) {
        // A list without entries of its own, set as unprotected, makes Windows fill in the entries
        // inherited from the destination folder. If it were set as protected, an empty list would
        // deny access to everyone.
        ACL emptyList;
        if (!InitializeAcl(&emptyList, sizeof(ACL), ACL_REVISION))
            return failWithLastError(outError);
        const DWORD result =
            SetNamedSecurityInfoW(const_cast<wchar_t*>(to.c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &emptyList, nullptr);
        // This function returns its error code directly instead of setting the last error. The
        // file has already been moved by this point.
        if (result != ERROR_SUCCESS) {
            setWin32PlatformError(result, outError);
            return false;
        }
    }
    return moved;
}

// Deletes a file, or a folder with everything in it. A folder link (junction or symbolic link) is
// removed as a link: the walk never enters it, so nothing outside the tree is deleted.
bool deleteItemWide(const std::wstring& path, ErrorOut outError) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!checkWin32Result(attributes(path, data), outError))
        return false;
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // Covers links to files too: DeleteFileW removes the link and leaves its target.
    if (!folder)
        return checkWin32Result(DeleteFileW(path.c_str()), outError);
    if (link)
        return checkWin32Result(RemoveDirectoryW(path.c_str()), outError);

    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoStandard, &entry,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return failWithLastError(outError);
    DWORD ended = ERROR_NO_MORE_FILES;
    do {
        // Both names show up in a folder's listing. Following them would send the walk back into
        // this folder or up into its parent.
        if (isDotOrDotDot(entry.cFileName))
            continue;
        // Depth first, stopping at the first failure: what was deleted before stays deleted, the
        // rest stays in place. The search is closed on the way out at each level.
        if (!deleteItemWide(path + L"\\" + entry.cFileName, outError)) {
            FindClose(search);
            return false;
        }
    } while (FindNextFileW(search, &entry) || (ended = GetLastError()) != ERROR_NO_MORE_FILES);
    // Closed before the folder is removed, since an open search handle can keep the folder from
    // disappearing.
    FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) {
        setWin32PlatformError(ended, outError);
        return false;
    }
    return checkWin32Result(RemoveDirectoryW(path.c_str()), outError);
}

bool isDotOrDotDot(const wchar_t* name) {
    // The tests run from left to right and stop at the first mismatch, so nothing past the
    // terminator is read. ".git" fails at its second character, and "..." at its third.
    return (name[0] == L'.' && name[1] == 0) || (name[0] == L'.' && name[1] == L'.' && name[2] == 0);
}

} // namespace win32

using win32::attributes;
using win32::longPath;

// Both paths are converted before anything is moved, so a bad target name leaves the source alone.
// The step that fails fills in outError.
bool moveOneFile(const std::string& from, const std::string& to, uint32_t flags, ErrorOut outError) {
    std::wstring source, target;
    return longPath(from, source, outError) && longPath(to, target, outError) &&
           win32::moveFileWide(source, target, flags, outError);
}

std::shared_ptr<DataBuffer> defaultFileDataProvider(const std::string& path, ErrorOut outError) {
    resetError(outError);
    std::wstring wide;
    if (!longPath(path, wide, outError))
        return nullptr;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size;
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) {
        // The error is read before CloseHandle, which could change it.
        setErrorFromLastError(outError);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        return nullptr;
    }
    if (static_cast<uint64_t>(size.QuadPart) >= kMaxWholeFileSize) {
        CloseHandle(file);
        setMoxError(outError, kMoxErrorDataTooLarge, "", nullptr);
        return nullptr;
    }
    try {
        const auto expected = static_cast<DWORD>(size.QuadPart);
        // One byte more than the data, so that the bytes are also a NUL-terminated text.
        std::shared_ptr<char> bytes = DataBuffer::allocateCharBuffer(static_cast<size_t>(expected) + 1);
        DWORD got = 0;
        // A read may return fewer bytes than asked for, so the loop goes on from got until the
        // expected size is reached or the file ends.
        while (got < expected) {
            DWORD count = 0;
            if (!ReadFile(file, bytes.get() + got, expected - got, &count, nullptr)) {
                setErrorFromLastError(outError);
                CloseHandle(file);
                return nullptr;
            }
            if (count == 0)
                break; // the file shrank since it was sized: hand out what it holds now, not zero bytes
            got += count;
        }
        CloseHandle(file);
        // got is at most expected, so this index lies within the extra byte. An empty file gives a
        // buffer of length 0 that still holds the NUL.
        bytes.get()[got] = 0;
        return DataBuffer::make(bytes, got);
    } catch (const std::exception& e) {
        CloseHandle(file);
        setMoxError(outError, kMoxErrorReadFailed, e.what(), nullptr);
        return nullptr;
    }
}

bool defaultFileDataWriter(const void* bytes, size_t size, const std::string& path, ErrorOut outError) {
    resetError(outError);
    if (size > kMaxWholeFileSize) {
        setMoxError(outError, kMoxErrorDataTooLarge, "", nullptr);
        return false;
    }
    std::wstring wide;
    if (!longPath(path, wide, outError))
        return false;
    WIN32_FILE_ATTRIBUTE_DATA existing;
    // If the attributes cannot be read, the target is usually just missing; the write goes on, and
    // later steps report any real obstacle.
    if (attributes(wide, existing)) {
        // A read-only target refuses the write, as opening it in place would.
        if ((existing.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
            setWin32PlatformError(ERROR_ACCESS_DENIED, outError);
            return false;
        }
    }
    // The old content stays whole until the new one is complete: write beside the target, then move it
    // over.
    // The sibling's name keeps only the start of the target's, so that it fits wherever the target fits.
    std::wstring temporary;
    // Being in the target's folder puts the temporary file on the same volume, so the final move
    // is a rename. That call does not allow copying.
    if (!longPath(FileSystemUtilities::generateUniqueSiblingPath(path, ".", "tmp"), temporary, outError))
        return false;
    HANDLE file =
        CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failWithLastError(outError);
    // Flushed before the rename, so that the target's name does not come to stand for data that
    // has not reached the disk.
    bool ok = writeAll(file, static_cast<const char*>(bytes), size) && FlushFileBuffers(file);
    DWORD failure = ok ? 0 : GetLastError();
    // A failed close counts only if the write went well; otherwise the earlier error is the one to
    // report.
    if (!CloseHandle(file) && ok) {
        ok = false;
        failure = GetLastError();
    }
    // The handle has to be closed by now, as it was opened without sharing and would block the
    // move. The target becomes the new file, so the old one's access list is not carried over.
    if (ok &&
        !MoveFileExW(temporary.c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        failure = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temporary.c_str());
        setWin32PlatformError(failure, outError);
    }
    return ok;
}

bool defaultFileCopier(const std::string& from, const std::string& to, ErrorOut outError) {
    resetError(outError);
    std::wstring source, target;
    if (!longPath(from, source, outError) || !longPath(to, target, outError))
        return false;
    // FALSE lets the copy overwrite an existing target.
    return checkWin32Result(CopyFileW(source.c_str(), target.c_str(), FALSE), outError);
}

// A missing item is a failure carrying the system's error, not a silent success.
bool defaultItemDeleter(const std::string& path, ErrorOut outError) {
    resetError(outError);
    std::wstring wide;
    return longPath(path, wide, outError) && win32::deleteItemWide(wide, outError);
}

Optional<bool> defaultItemExistenceChecker(const std::string& path, ErrorOut outError) {
    resetError(outError);
    std::wstring wide;
    if (!longPath(path, wide, outError))
        return {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (attributes(wide, data))
        return true;
    const DWORD failure = GetLastError();
    // The second code means that a parent folder is missing, which also settles that the item does
    // not exist. Other failures, such as denied access, leave the question open and give an empty
    // Optional with an error.
    if (failure == ERROR_FILE_NOT_FOUND || failure == ERROR_PATH_NOT_FOUND)
        return false;
    setWin32PlatformError(failure, outError);
    return {};
}

// Unlike the existence check, this treats a missing item as an error and not as false. A link to a
// folder counts as a folder.
Optional<bool> defaultDirectoryChecker(const std::string& path, ErrorOut outError) {
    std::wstring wide;
    if (!longPath(path, wide, outError))
        return {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!attributes(wide, data)) {
        setErrorFromLastError(outError);
        return {};
    }
    if (data.dwFileAttributes == INVALID_FILE_ATTRIBUTES) {
        setMoxError(outError, kMoxErrorUnexpected,
                    "Unexpected platform API behavior when calling GetFileAttributesExW.", nullptr);
        return {};
    }
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

Optional<int64_t> defaultFileSizeProvider(const std::string& path, ErrorOut outError) {
    std::wstring wide;
    if (!longPath(path, wide, outError))
        return {};
    // Asks for no access rights, which is enough to query metadata of a file whose content may not
    // be read. The open follows a symbolic link, so the size is that of the target.
    HANDLE file =
        CreateFileW(wide.c_str(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        setErrorFromLastError(outError);
        return {};
    }
    FILE_STANDARD_INFO info;
    const bool ok = GetFileInformationByHandleEx(file, FileStandardInfo, &info, sizeof info) != 0;
    if (!ok)
        setErrorFromLastError(outError);
    CloseHandle(file);
    if (!ok)
        return {};
    // EndOfFile is the length of the content and not the space it takes on disk: a file of 5 bytes
    // gives 5.
    return static_cast<int64_t>(info.EndOfFile.QuadPart);
}

// Either pointer may be null when that time is not wanted. Both values are written only after the
// read has succeeded, so a failure leaves them untouched.
bool defaultFileTimesGetter(const std::string& path, int64_t* creation, int64_t* modification,
                            ErrorOut outError) {
    HANDLE file = openForTimes(path, GENERIC_READ, outError);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME created, written;
    const bool ok = GetFileTime(file, &created, nullptr, &written) != 0;
    if (!ok)
        setErrorFromLastError(outError);
    CloseHandle(file);
    if (!ok)
        return false;
    if (creation != nullptr)
        *creation = fromFileTime(created);
    if (modification != nullptr)
        *modification = fromFileTime(written);
    return true;
}

bool defaultFileTimesSetter(const std::string& path, const Optional<int64_t>& creation,
                            const Optional<int64_t>& modification, ErrorOut outError) {
    HANDLE file = openForTimes(path, GENERIC_WRITE, outError);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    FILETIME created{}, written{};
    if (creation.isValid())
        created = toFileTime(creation.value());
    if (modification.isValid())
        written = toFileTime(modification.value());
    // A null pointer tells SetFileTime to leave that time as it is, so the zeroed structure of an
    // absent value is not applied. The last access time is left alone in the same way.
    const bool ok = SetFileTime(file, creation.isValid() ? &created : nullptr, nullptr,
                                modification.isValid() ? &written : nullptr) != 0;
    if (!ok)
        setErrorFromLastError(outError);
    CloseHandle(file);
    return ok;
}

} // namespace OrvexMox
