#include <OrvexMox/DataBuffer.h>
#include <OrvexMox/Error.h>
#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace OrvexMox::FileSystemUtilities {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void setReadError(std::shared_ptr<Error>* error, int code, const std::string& what, const std::string& path) {
    if (error)
        *error = makePosixError(code != 0 ? code : EIO, Optional<std::string>(what + " " + path), nullptr);
}

File openForReading(const std::string& path) {
    const std::filesystem::path native(std::u8string(path.begin(), path.end()));
#ifdef _WIN32
    return File(_wfopen(native.c_str(), L"rb"));
#else
    return File(std::fopen(native.c_str(), "rb"));
#endif
}

bool regularFileSize(std::FILE* file, uint64_t& size, int& code) {
#ifdef _WIN32
    struct _stat64 status {};
    if (_fstat64(_fileno(file), &status) != 0) {
#else
    struct stat status {};
    if (fstat(fileno(file), &status) != 0) {
#endif
        code = errno;
        return false;
    }
    if ((status.st_mode & S_IFMT) == S_IFDIR) {
        code = EISDIR;
        return false;
    }
    size = static_cast<uint64_t>(status.st_size);
    return true;
}

} // namespace

std::shared_ptr<DataBuffer> readDataAtPath(const std::string& path, std::shared_ptr<Error>* error) {
    if (error)
        error->reset();
    File file;
    try {
        errno = 0;
        file = openForReading(path);
    } catch (const std::exception&) {
        // A path that is not valid UTF-8 cannot name a file on Windows.
        setReadError(error, EINVAL, "Cannot open", path);
        return nullptr;
    }
    if (!file) {
        setReadError(error, errno, "Cannot open", path);
        return nullptr;
    }
    uint64_t size = 0;
    int code = 0;
    if (!regularFileSize(file.get(), size, code)) {
        setReadError(error, code, "Cannot get the size of", path);
        return nullptr;
    }
    if (size == 0)
        return DataBuffer::make();
    auto bytes = DataBuffer::allocateCharBuffer(static_cast<std::size_t>(size) + 1);
    errno = 0;
    const std::size_t read = std::fread(bytes.get(), 1, static_cast<std::size_t>(size), file.get());
    if (read != size) {
        setReadError(error, errno, "Cannot read", path);
        return nullptr;
    }
    bytes.get()[size] = '\0';
    return DataBuffer::make(bytes, size);
}

} // namespace OrvexMox::FileSystemUtilities
