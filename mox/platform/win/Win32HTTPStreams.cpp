/*
 * Feeds request bodies from a file or a string and writes response bodies to a file, synchronously
 * and in caller-sized pieces. The file streams take over an already open handle, and
 * INVALID_HANDLE_VALUE marks it as closed, so a repeated close does nothing. After a failed read
 * or write the stream stays closed and later transfers fail too.
 */
#include "Win32HTTPStreams.h"

#include "OrvexMox/PlatformError.h"

#include <algorithm>
#include <cstring>

namespace OrvexMox {

Instream::~Instream() = default;
OutStream::~OutStream() = default;

InFileStream::InFileStream(HANDLE file)
    : mFile(file) {}

InFileStream::~InFileStream() {
    close();
}

void InFileStream::close() {
    if (mFile != INVALID_HANDLE_VALUE) {
        CloseHandle(mFile);
        mFile = INVALID_HANDLE_VALUE;
    }
}

Optional<uint64_t> InFileStream::read(void* buffer, uint32_t size, std::shared_ptr<Error>* error) {
    if (mFile == INVALID_HANDLE_VALUE) {
        // ReadFile is never reached here, so the thread's last error is set by hand for
        // setErrorFromLastError to pick up.
        SetLastError(ERROR_INVALID_HANDLE);
        setErrorFromLastError(error);
        return {};
    }
    DWORD read = 0;
    if (!ReadFile(mFile, buffer, size, &read, nullptr)) {
        // The error is captured before close(), because CloseHandle may overwrite the thread's
        // last error.
        setErrorFromLastError(error);
        close();
        return {};
    }
    return static_cast<uint64_t>(read);
}

InStringStream::InStringStream(std::string content)
    : mContent(std::move(content)) {}

Optional<uint64_t> InStringStream::read(void* buffer, uint32_t size, std::shared_ptr<Error>*) {
    // Past the end this is 0, which callers take as the end of the body.
    const std::size_t count = std::min<std::size_t>(size, mContent.size() - mOffset);
    std::memcpy(buffer, mContent.data() + mOffset, count);
    mOffset += count;
    return static_cast<uint64_t>(count);
}

OutFileStream::OutFileStream(HANDLE file, std::string path)
    : mFile(file)
    , mPath(std::move(path)) {}

OutFileStream::~OutFileStream() {
    close();
}

void OutFileStream::close() {
    if (mFile != INVALID_HANDLE_VALUE) {
        CloseHandle(mFile);
        mFile = INVALID_HANDLE_VALUE;
    }
}

bool OutFileStream::write(const void* buffer, uint64_t size, std::shared_ptr<Error>* error) {
    const char* bytes = static_cast<const char*>(buffer);
    while (size > 0) {
        DWORD written = 0;
        // WriteFile counts in a DWORD, so larger buffers go in pieces: 5368709120 bytes become
        // 4294967295 and then 1073741825, if each is written in full.
        const DWORD piece = static_cast<DWORD>(std::min<uint64_t>(size, MAXDWORD));
        if (mFile == INVALID_HANDLE_VALUE) {
            SetLastError(ERROR_INVALID_HANDLE);
        }
        if (mFile == INVALID_HANDLE_VALUE || !WriteFile(mFile, bytes, piece, &written, nullptr)) {
            setErrorFromLastError(error);
            close();
            return false;
        }
        bytes += written;
        size -= written;
    }
    return true;
}

} // namespace OrvexMox
