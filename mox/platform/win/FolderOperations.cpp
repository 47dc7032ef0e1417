// Win32 defaults of the table's folder operations, over long paths.

#include "DefaultPlatformFunctions.h"
#include "Win32Files.h"

#include <OrvexMox/PlatformError.h>
#include <OrvexMox/TextConversion.h>
#include <vector>

namespace OrvexMox {

namespace {

void resetError(ErrorOut outError) {
    if (outError != nullptr)
        outError->reset();
}

struct Entry {
    std::wstring name;
    DWORD attributes;
};

// The entries of a folder but "." and ".."; false with the error when the folder cannot be searched or
// the search ends early (the entries found so far are kept).
bool listEntries(const std::wstring& folder, std::vector<Entry>& entries, ErrorOut outError,
                 bool* started = nullptr) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoStandard, &data,
                                     FindExSearchNameMatch, nullptr, 0);
    if (started != nullptr)
        *started = search != INVALID_HANDLE_VALUE;
    if (search == INVALID_HANDLE_VALUE) {
        setErrorFromLastError(outError);
        return false;
    }
    DWORD ended = ERROR_NO_MORE_FILES;
    do {
        if (!win32::isDotOrDotDot(data.cFileName))
            entries.push_back({data.cFileName, data.dwFileAttributes});
    } while (FindNextFileW(search, &data) || (ended = GetLastError()) != ERROR_NO_MORE_FILES);
    FindClose(search);
    if (ended != ERROR_NO_MORE_FILES) {
        setWin32PlatformError(ended, outError);
        return false;
    }
    return true;
}

bool isFolder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace

namespace win32 {

bool createDirectoryWide(const std::wstring& path, bool withIntermediates, ErrorOut outError) {
    if (!withIntermediates)
        return checkWin32Result(CreateDirectoryW(path.c_str(), nullptr), outError);

    // Climb to the nearest existing folder, then create the missing pieces from the top down.
    std::wstring rest = path;
    std::vector<std::wstring> pending;
    while (true) {
        const auto separator = rest.rfind(L'\\');
        if (rest.empty() || separator == std::wstring::npos) {
            setWin32PlatformError(ERROR_BAD_PATHNAME, outError);
            return false;
        }
        if (rest.size() - separator > 1)
            pending.push_back(rest.substr(separator));
        rest.erase(separator);
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (attributes(rest, data)) {
            if (isFolder(data.dwFileAttributes))
                break;
            continue;
        }
        const DWORD failure = GetLastError();
        if (failure != ERROR_FILE_NOT_FOUND && failure != ERROR_PATH_NOT_FOUND) {
            setWin32PlatformError(failure, outError);
            return false;
        }
    }
    // A path ending in '\' right after an existing folder leaves nothing to create: that folder is it.
    for (auto piece = pending.rbegin(); piece != pending.rend(); ++piece) {
        rest += *piece;
        if (!checkWin32Result(CreateDirectoryW(rest.c_str(), nullptr), outError))
            return false;
    }
    return true;
}

// Copies a tree into a destination that must not exist yet. Files that are links are copied as links;
// a folder link is never entered, and since its target cannot be copied as a link here, it fails the
// copy. The first entry that cannot be copied fails the whole copy.
bool copyDirectoryWide(const std::wstring& from, const std::wstring& to, ErrorOut outError) {
    // The entries are read before the destination exists, so that a destination inside the source is
    // not copied into itself.
    std::vector<Entry> entries;
    if (!listEntries(from, entries, outError))
        return false;
    if (!createDirectoryWide(to, true, outError))
        return false;
    for (const auto& entry : entries) {
        const std::wstring source = from + L"\\" + entry.name;
        const std::wstring target = to + L"\\" + entry.name;
        if (isFolder(entry.attributes) && isLink(entry.attributes)) {
            setWin32PlatformError(ERROR_NOT_SUPPORTED, outError);
            return false;
        }
        if (isFolder(entry.attributes)) {
            if (!copyDirectoryWide(source, target, outError))
                return false;
            continue;
        }
        if (!checkWin32Result(CopyFileExW(source.c_str(), target.c_str(), nullptr, nullptr, nullptr,
                                          COPY_FILE_COPY_SYMLINK),
                              outError))
            return false;
    }
    return true;
}

// The whole tree moves in one step on its volume, links inside it as links. Across volumes it is copied
// and the source deleted; a failed copy is taken back, so the tree is found at one place only.
bool moveDirectoryWide(const std::wstring& from, const std::wstring& to, ErrorOut outError) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!checkWin32Result(attributes(from, data), outError))
        return false;
    if (!isFolder(data.dwFileAttributes)) {
        setWin32PlatformError(ERROR_DIRECTORY, outError);
        return false;
    }
    if (attributes(to, data)) {
        setWin32PlatformError(ERROR_ALREADY_EXISTS, outError);
        return false;
    }
    bool moved = MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
    if (!moved && GetLastError() == ERROR_PATH_NOT_FOUND) {
        // The destination's folder is made as a copy would make it; then the move is tried again.
        const auto separator = to.rfind(L'\\');
        if (separator == std::wstring::npos) {
            setWin32PlatformError(ERROR_PATH_NOT_FOUND, outError);
            return false;
        }
        if (!createDirectoryWide(to.substr(0, separator), true, outError))
            return false;
        moved = MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
    }
    if (moved)
        return true;
    if (GetLastError() != ERROR_NOT_SAME_DEVICE) {
        setErrorFromLastError(outError);
        return false;
    }
    if (!copyDirectoryWide(from, to, outError)) {
        deleteItemWide(to, nullptr);
        return false;
    }
    return deleteItemWide(from, outError);
}

} // namespace win32

using win32::longPath;

bool defaultDirectoryCreator(const std::string& path, bool withIntermediates, ErrorOut outError) {
    resetError(outError);
    std::wstring wide;
    if (!longPath(path, wide, outError))
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (withIntermediates && win32::attributes(wide, data) && isFolder(data.dwFileAttributes))
        return true;
    return win32::createDirectoryWide(wide, withIntermediates, outError);
}

Optional<std::vector<std::string>> defaultDirectoryContentsProvider(const std::string& path,
                                                                    ErrorOut outError) {
    resetError(outError);
    std::wstring wide;
    if (!longPath(path, wide, outError))
        return {};
    std::vector<Entry> entries;
    bool started = false;
    // A search cut short still hands out the names found so far.
    if (!listEntries(wide, entries, outError, &started) && !started)
        return {};
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& entry : entries)
        names.push_back(utf16ToUtf8(entry.name));
    return names;
}

bool defaultDirectoryCopier(const std::string& from, const std::string& to, ErrorOut outError) {
    resetError(outError);
    std::wstring source, target;
    return longPath(from, source, outError) && longPath(to, target, outError) &&
           win32::copyDirectoryWide(source, target, outError);
}

bool defaultDirectoryMover(const std::string& from, const std::string& to, ErrorOut outError) {
    resetError(outError);
    std::wstring source, target;
    return longPath(from, source, outError) && longPath(to, target, outError) &&
           win32::moveDirectoryWide(source, target, outError);
}

} // namespace OrvexMox
