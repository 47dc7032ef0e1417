/*
 * Finds and prepares the folder through which dispatchers and broker meet, and reads and writes
 * the small address file in it. messagingHome picks the folder from the environment or the
 * temporary directory and checks it before handing it out. The broker's address passes through
 * formatBrokerAddress and writePrivateFile on its way out, and through readWholeFile and
 * parseBrokerAddress on its way back. Failures come back as nullopt or false, with a text from
 * messagingHome if the caller wants one.
 */
#include "Home.h"

#include <array>
#include <chrono>
#include <corvid/CorvidMessage.h>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#if defined(_WIN32)
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orvex::corvid::detail {

namespace fs = std::filesystem;

namespace {

// Callers may pass null when they have no use for the text.
void setError(std::string* error, std::string text) {
    if (error) {
        *error = std::move(text);
    }
}

#if defined(_WIN32)

// A security descriptor that lets only the current user reach the object.
class OwnerOnlySecurity {
public:
    OwnerOnlySecurity() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return;
        }
        DWORD size = 0;
        // This first call only asks for the size; it has no buffer to fill, so its result is not
        // looked at.
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::string buffer(size, '\0');
        LPWSTR sidText = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sidText)) {
            // Builds an access list with one entry, full file access for the user's own SID. The P
            // protects it from entries inherited from the folder.
            const std::wstring sddl = std::wstring(L"D:P(A;;FA;;;") + sidText + L")";
            ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                                 nullptr);
            LocalFree(sidText);
        }
        CloseHandle(token);
    }
    ~OwnerOnlySecurity() {
        if (descriptor_) {
            LocalFree(descriptor_);
        }
    }
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    SECURITY_ATTRIBUTES* attributes() {
        if (!descriptor_) {
            return nullptr;
        }
        // FALSE keeps child processes from inheriting the handle.
        attributes_ = {sizeof(attributes_), descriptor_, FALSE};
        return &attributes_;
    }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

#endif

#if defined(_WIN32)

// Windows refuses to remove or replace a file while another process has it open without delete sharing,
// as a reader of the broker's address may, or a scanner: for the moment it holds the file, not for good.
constexpr auto kHeldFileWait = std::chrono::seconds(2);
constexpr auto kHeldFilePause = std::chrono::milliseconds(10);

// Runs `attempt` again while it fails with the last error of a file held by another.
template <typename Attempt>
bool untilLetGo(const Attempt& attempt) {
    const auto deadline = std::chrono::steady_clock::now() + kHeldFileWait;
    for (;;) {
        if (attempt()) {
            return true;
        }
        // Read right after the attempt, before another system call can overwrite it. Any code
        // other than these three ends the loop at once; these are retried about every 10 ms until
        // two seconds have passed.
        const DWORD code = GetLastError();
        if ((code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION &&
             code != ERROR_ACCESS_DENIED) ||
            std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(kHeldFilePause);
    }
}

#endif

std::optional<fs::path> defaultHome() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) {
        return std::nullopt;
    }
#if defined(_WIN32)
    return temp / "Corvid"; // the temporary folder is the user's own already
#else
    // The user id keeps users apart in a shared temporary folder: user 1000 gets corvid-1000.
    return temp / ("corvid-" + std::to_string(geteuid()));
#endif
}

} // namespace

#if defined(_WIN32)
// Converts in two calls, the first to measure and the second to fill. The length is passed
// explicitly, so no terminator is counted: the two bytes of an é in UTF-8 give a size of 1.
std::wstring widen(std::string_view text) {
    // The conversion reports an error for a length of zero, so empty text is answered here.
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

#endif

// An unset variable and an empty one both give nullopt, so callers fall back to their default in
// either case.
std::optional<std::string> environmentVariable(const char* name) {
#if defined(_WIN32)
    const std::wstring wideName = widen(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    // The size includes the terminator: 0 means unset and 1 means empty. For the value abc it is
    // 4, while the second call returns 3, to which the string is then cut.
    if (size <= 1) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD written = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(written);
    return value.empty() ? std::nullopt : std::optional<std::string>(narrow(value));
#else
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return std::nullopt;
    }
    return std::string(value);
#endif
}

fs::path pathFromUtf8(std::string_view text) {
    // The char8_t string tells the path that the bytes are UTF-8; a plain char string would be
    // read in the system's narrow encoding on Windows.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8FromPath(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The folder is chosen first, then tested for existence if the caller demands it, and only then
// created and checked. With MustExist, a missing folder ends the call before anything is made.
std::optional<fs::path> messagingHome(std::string* error, HomeAccess access) {
    const std::optional<std::string> configured = environmentVariable(api5::kCorvidMessagingHomeVariable);
    std::optional<fs::path> home =
        configured ? std::optional<fs::path>(pathFromUtf8(*configured)) : defaultHome();
    if (!home) {
        setError(error, "no temporary folder for the messaging home");
        return std::nullopt;
    }
    std::error_code ec;
    if (access == HomeAccess::MustExist && !fs::is_directory(*home, ec)) {
        setError(error, "the messaging home " + utf8FromPath(*home) + " is gone");
        return std::nullopt;
    }
#if defined(_WIN32)
    fs::create_directories(*home, ec);
    if (ec || !fs::is_directory(*home, ec)) {
        setError(error, "cannot make the messaging home " + utf8FromPath(*home));
        return std::nullopt;
    }
#else
    // The default home sits in a folder that every user can write, so it must be ours, a real folder,
    // and closed to others; a configured one must at least be ours.
    fs::create_directories(home->parent_path(), ec);
    // The last folder is made by mkdir and not by create_directories, so that it has mode 0700
    // from the start. One that exists already is accepted here and judged by the checks below.
    if (::mkdir(home->c_str(), 0700) != 0 && errno != EEXIST) {
        setError(error, "cannot make the messaging home " + home->string());
        return std::nullopt;
    }
    struct stat info {};
    // lstat does not follow a link, so a symbolic link in place of the default home fails the
    // folder test. A configured home may be a link, and its target is checked.
    const int statResult = configured ? ::stat(home->c_str(), &info) : ::lstat(home->c_str(), &info);
    if (statResult != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        setError(error, "the messaging home " + home->string() + " is not a folder of the current user");
        return std::nullopt;
    }
    // The mask 077 picks the rights of group and others: 0755 leaves 055 and is changed to 0700,
    // while 0700 leaves 0 and stays. A configured home keeps its mode.
    if (!configured && (info.st_mode & 077) != 0 && ::chmod(home->c_str(), 0700) != 0) {
        setError(error, "cannot close the messaging home " + home->string() + " to other users");
        return std::nullopt;
    }
#endif
    return home;
}

// Writes a temporary file and then moves it over the target, so a reader finds either the old
// content or the new, never half of it. On a failed write or move the temporary file is deleted
// and the target is left as it was.
bool writePrivateFile(const fs::path& path, std::string_view content) {
    fs::path temporary = path;
    // The temporary file sits beside the target, because a rename cannot cross file systems. The
    // random suffix keeps writers from sharing one.
    temporary += std::string(".tmp") + std::to_string(std::random_device{}());
#if defined(_WIN32)
    OwnerOnlySecurity security;
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
                    written == content.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok || !untilLetGo(
                   [&] { return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING); })) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
#else
    // O_EXCL fails if the name exists already, so the file is a new one made with owner-only
    // rights.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        // A write may take only part: of 100 bytes the first call may accept 60, and the next then
        // offers the remaining 40. An interrupted call is simply repeated.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, so that the target's name does not come to stand for content that
    // has not reached the disk.
    const bool ok = done == content.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
#endif
}

// A file that is already missing counts as removed; here fs::remove reports no error for it, and
// the Windows branch accepts the two not-found codes.
bool removeFile(const fs::path& path) {
#if defined(_WIN32)
    return untilLetGo([&] {
        return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
               GetLastError() == ERROR_PATH_NOT_FOUND;
    });
#else
    std::error_code ec;
    fs::remove(path, ec);
    return !ec;
#endif
}

std::optional<std::string> readWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    // Tests the input stream only. An empty file inserts nothing, which marks content as failed
    // but not in, and so gives an empty string instead of nullopt.
    if (in.bad()) {
        return std::nullopt;
    }
    return content.str();
}

// One key and value per line, as parseBrokerAddress expects. The secret must not contain a line
// break; the hex digits of makeSecret never do.
std::string formatBrokerAddress(const BrokerAddress& address) {
    return "port=" + std::to_string(address.port) + "\nsecret=" + address.secret +
           "\npid=" + std::to_string(address.processId) + "\n";
}

// Lines may come in any order, and those without an equals sign or with an unknown key are
// skipped. Port and secret are required; without a pid line, processId keeps its initial value.
std::optional<BrokerAddress> parseBrokerAddress(std::string_view text) {
    BrokerAddress address;
    bool havePort = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // Without a final line break, end is npos and the line is all that remains; the next
        // statement then empties text and ends the loop.
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, equals);
        // Split at the first equals sign, so a value may contain more of them.
        const std::string value(line.substr(equals + 1));
        try {
            if (key == "port") {
                const unsigned long port = std::stoul(value);
                // Checked before the cast to 16 bits, which would turn 70000 into 4464.
                if (port == 0 || port > 65535) {
                    return std::nullopt;
                }
                address.port = static_cast<uint16_t>(port);
                havePort = true;
            } else if (key == "secret") {
                address.secret = value;
            } else if (key == "pid") {
                address.processId = std::stoull(value);
            }
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (!havePort || address.secret.empty()) {
        return std::nullopt;
    }
    return address;
}

std::optional<BrokerAddress> readBrokerAddress(const fs::path& home) {
    const std::optional<std::string> text = readWholeFile(home / kBrokerAddressFileName);
    return text ? parseBrokerAddress(*text) : std::nullopt;
}

bool writeBrokerAddress(const fs::path& home, const BrokerAddress& address) {
    return writePrivateFile(home / kBrokerAddressFileName, formatBrokerAddress(address));
}

// Eight random words of eight hex digits each give 64 characters. Digits are taken from the low
// end, so the word 0x1234abcd becomes dcba4321.
std::string makeSecret() {
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string secret;
    for (int i = 0; i < 8; ++i) {
        const uint32_t word = random();
        for (int shift = 0; shift < 32; shift += 4) {
            secret.push_back(kHex[(word >> shift) & 0xF]);
        }
    }
    return secret;
}

// Goes through all the bytes even after a mismatch, so for equal lengths the time does not show
// where the first difference lies.
bool secretsEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Differing bits collect and never clear: for ab and ad, 0x62 ^ 0x64 leaves 0x06, so the
        // result is false.
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

} // namespace orvex::corvid::detail
