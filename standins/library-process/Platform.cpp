/*
 * Implements random identifiers, file writing, file locking and stop requests separately for
 * Windows and POSIX behind one interface. The file functions share a pattern: write in a loop
 * until everything is out, flush where asked, and on any failure undo the partial result and
 * throw. Stop requests are taken from the system on one side and handed to a stored handler on
 * another thread, with a once-flag so that it runs a single time.
 */
#include "Platform.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace lumo::libproc {

// Fills the whole buffer or throws, so callers never go on with partly random bytes.
void secureRandomBytes(void* out, size_t size) {
#ifdef _WIN32
    if (BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(size),
                        BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        throw std::runtime_error("no random bytes from the system");
#else
    std::ifstream in("/dev/urandom", std::ios::binary);
    if (!in.read(static_cast<char*>(out), static_cast<std::streamsize>(size)))
        throw std::runtime_error("no random bytes from /dev/urandom");
#endif
}

// Gives two digits for each byte, high half first: the bytes 0x3f 0xa0 become "3fa0".
std::string randomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    secureRandomBytes(raw.data(), raw.size());
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes * 2);
    for (unsigned char c : raw) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

std::string randomId() {
    unsigned char b[16];
    secureRandomBytes(b, sizeof b);
    // The upper four bits of byte 6 hold the UUID version and the top two bits of byte 8 the
    // variant; the other bits stay random. For example 0xd7 in byte 6 becomes 0x47, and 0x1c in
    // byte 8 becomes 0x9c.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += kDigits[b[i] >> 4];
        id += kDigits[b[i] & 15];
    }
    return id;
}

void replaceFileAtomically(const std::filesystem::path& target, std::string_view content, bool durable) {
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system. Its name is fixed ("state.json" gives "state.json.tmp"), so a target must have one
    // writer at a time.
    std::filesystem::path temp = target;
    temp += ".tmp";
#ifdef _WIN32
    HANDLE h = CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + toWirePath(temp));
    size_t done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so larger content goes out in pieces of at most 1 GiB.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 30));
        ok = WriteFile(h, content.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    // The flush comes before the rename, so that the new name does not get to refer to content
    // that is not on the disk yet.
    ok = ok && (!durable || FlushFileBuffers(h));
    CloseHandle(h);
    if (!ok || !MoveFileExW(temp.wstring().c_str(), target.wstring().c_str(),
                            MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0))) {
        DeleteFileW(temp.wstring().c_str());
        throw std::runtime_error("cannot write " + toWirePath(target));
    }
#else
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create " + toWirePath(temp));
    size_t done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        // write() may take fewer bytes than offered; the loop then goes on from `done`.
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && (!durable || ::fsync(fd) == 0);
    // The descriptor is closed even after a failed write, and an error from close() counts as a
    // failure too, since some file systems report write errors only there.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + toWirePath(target));
    }
#endif
}

#ifdef _WIN32
AppendOnlyFile::AppendOnlyFile(const std::filesystem::path& path)
    : path_(path) {
    // Sharing for reading only: others may read the file while it is open here, but cannot open it
    // for writing.
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER size{};
    if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &size)) {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        throw std::runtime_error("cannot open " + toWirePath(path));
    }
    handle_ = h;
    size_ = static_cast<uint64_t>(size.QuadPart);
}

AppendOnlyFile::~AppendOnlyFile() {
    CloseHandle(static_cast<HANDLE>(handle_));
}

// Writes from size_, the end of the last successful append, and moves size_ forward only after the
// flush. A failed append therefore leaves size_ as it was, and the next one starts at the same
// place.
void AppendOnlyFile::append(std::string_view text) {
    HANDLE h = static_cast<HANDLE>(handle_);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size_);
    bool ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) != 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 1u << 30));
        ok = WriteFile(h, text.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    ok = ok && FlushFileBuffers(h);
    if (!ok) {
        // SetEndOfFile cuts at the current file position, so the pointer has to go back to the old
        // end first.
        SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
        SetEndOfFile(h);
        throw std::runtime_error("cannot append to " + toWirePath(path_));
    }
    size_ += text.size();
}

FileLock::FileLock(const std::filesystem::path& path) {
    // All sharing is allowed, so that a second process can open the file too and learn from
    // tryLock(), not from a failed open, that the lock is taken.
    HANDLE h = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot open " + toWirePath(path));
    handle_ = h;
}

FileLock::~FileLock() {
    CloseHandle(static_cast<HANDLE>(handle_));
}

bool FileLock::tryLock() {
    OVERLAPPED whole{};
    // One byte at offset 0 stands for the whole file: every holder asks for the same range, so two
    // exclusive locks collide even when the file is empty.
    return LockFileEx(static_cast<HANDLE>(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                      0, &whole) != 0;
}
#else
FileLock::FileLock(const std::filesystem::path& path) {
    // O_CLOEXEC keeps a program started from this process from inheriting the descriptor, which
    // would keep the lock held after this process ends.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        throw std::runtime_error("cannot open " + toWirePath(path));
}

// Closing the descriptor also gives up the lock, so the object must live as long as the lock is
// needed.
FileLock::~FileLock() {
    ::close(fd_);
}

// flock() locks belong to the open file, not to the process, so a second FileLock on the same path
// is refused even within one process. Any other error gives false as well.
bool FileLock::tryLock() {
    return ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
}

AppendOnlyFile::AppendOnlyFile(const std::filesystem::path& path)
    : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // The existing length becomes the place of the first append; the -1 of a failed open or seek
    // leads to the same error path.
    off_t end = fd_ < 0 ? -1 : ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot open " + toWirePath(path));
    }
    size_ = static_cast<uint64_t>(end);
}

AppendOnlyFile::~AppendOnlyFile() {
    ::close(fd_);
}

void AppendOnlyFile::append(std::string_view text) {
    // Written at the known end rather than with O_APPEND, so that a failed append can be cut off again.
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        // With size_ 100 and a text of 40 bytes, a first write of 25 is followed by one of 15
        // bytes at offset 125.
        ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(size_ + done));
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // fdatasync() also writes the new file length, without which the appended bytes could not be
    // read back.
    ok = ok && ::fdatasync(fd_) == 0;
    if (!ok) {
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
            // Nothing more to do: the next start drops the partial entry as a torn one.
        }
        throw std::runtime_error("cannot append to " + toWirePath(path_));
    }
    size_ += text.size();
}
#endif

namespace {
// Kept in a function-local static, so that the handler can be reached from threads and callbacks
// that take no argument of ours.
std::function<void()>& stopHandler() {
    static std::function<void()> handler;
    return handler;
}
std::once_flag& stopOnce() {
    static std::once_flag once;
    return once;
}
} // namespace

#ifdef _WIN32
static void fireStop() {
    // The handler may block (it waits for the grace period), so it never runs on the console
    // handler's own thread.
    std::thread([] { std::call_once(stopOnce(), [] { stopHandler()(); }); }).detach();
}

static BOOL WINAPI consoleHandler(DWORD) {
    fireStop();
    // For Ctrl+C, TRUE keeps the default handler, which would end the process at once, from
    // running.
    return TRUE;
}

void onStopRequest(std::function<void()> onStop) {
    // The handler is stored before the console handler is registered, since an event may come
    // right after that.
    stopHandler() = std::move(onStop);
    SetConsoleCtrlHandler(consoleHandler, TRUE);
}
#else
void onStopRequest(std::function<void()> onStop) {
    stopHandler() = std::move(onStop);
    // A dedicated thread takes the signals synchronously, so that no work runs in a signal handler.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // The mask applies to the calling thread and is inherited by threads it starts later. Call
    // onStopRequest() before starting other threads, or a signal could be delivered to one that
    // has not blocked it and end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int sig = 0;
        sigwait(&set, &sig);
        std::call_once(stopOnce(), [] { stopHandler()(); });
    }).detach();
}
#endif

// Taken from the wall clock, so it can jump when the system time is set; not for measuring
// durations.
int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string toWirePath(const std::filesystem::path& path) {
    // The result is a std::string in C++17 and a std::u8string in C++20; copying through iterators
    // works with both.
    auto text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

} // namespace lumo::libproc
