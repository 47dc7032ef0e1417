#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// The few things the program needs from the operating system beyond the standard library.
namespace lumo::libproc {

// Bytes from the operating system's cryptographic generator.
void secureRandomBytes(void* out, size_t size);
std::string randomHex(size_t bytes);
// A random identifier of letters, digits and '-' only (a version-4 UUID in lower case).
std::string randomId();

// Writes the whole text to a temporary file beside `target` and renames it over `target`, so that a
// reader (or a restart after a kill) sees either the old or the new file. `durable` flushes the file
// to the disk first, for what must survive a power loss too; files that are made again at every
// start need not wait for that. Throws std::runtime_error on failure.
void replaceFileAtomically(const std::filesystem::path& target, std::string_view content,
                           bool durable = true);

// A file that only grows at its end: each append is on the disk before it returns, so that what was
// appended survives a kill of the process and a power loss. Not for use from several threads.
class AppendOnlyFile {
public:
    // Opens (or creates) the file for appending. Throws std::runtime_error on failure.
    explicit AppendOnlyFile(const std::filesystem::path& path);
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    // Writes the text in one piece and flushes it to the disk. On failure the file is cut back to
    // where it ended before, so that no partial text stays behind, and std::runtime_error is thrown.
    void append(std::string_view text);
    uint64_t size() const { return size_; }

private:
    std::filesystem::path path_;
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
    uint64_t size_ = 0;
};

// An exclusive lock on a file, which the system gives up when the holder ends, also when it is killed.
class FileLock {
public:
    // Opens (or creates) the file without locking it. Throws std::runtime_error on failure.
    explicit FileLock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock unless another holder has it; true when it is held now.
    bool tryLock();

private:
#ifdef _WIN32
    void* handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

// Calls `onStop` once, from a thread of its own, when the process is asked to stop (SIGINT or
// SIGTERM; console close or Ctrl+C on Windows).
void onStopRequest(std::function<void()> onStop);

// Milliseconds since 1970.
int64_t nowMs();

// Path as UTF-8 with '/' separators, the form that goes on the wire.
std::string toWirePath(const std::filesystem::path& path);

} // namespace lumo::libproc
