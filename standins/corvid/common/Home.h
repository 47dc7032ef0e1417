#pragma once

// The messaging home folder and the files that the libraries and the broker share in it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvex::corvid::detail {

enum class HomeAccess { MakeWhenMissing, MustExist };

// The messaging home, made when missing if `access` allows. Empty, with a reason in `error`, when it
// is missing or cannot be made, or belongs to another user.
std::optional<std::filesystem::path> messagingHome(std::string* error = nullptr,
                                                   HomeAccess access = HomeAccess::MakeWhenMissing);

// UTF-8 value of an environment variable; empty when unset or empty.
std::optional<std::string> environmentVariable(const char* name);

std::filesystem::path pathFromUtf8(std::string_view text);
#if defined(_WIN32)
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
#endif
std::string utf8FromPath(const std::filesystem::path& path);

// Replaces `path` atomically with a file readable and writable only by the current user.
bool writePrivateFile(const std::filesystem::path& path, std::string_view content);
// Removes `path`; true when it is gone. Both this and the replacement above wait, within a bound, for
// another process that holds the file open for a moment to let go of it.
bool removeFile(const std::filesystem::path& path);
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

// Where the running broker listens and the secret every connection has to present.
struct BrokerAddress {
    uint16_t port = 0;
    std::string secret;
    uint64_t processId = 0;
};

inline constexpr const char* kBrokerAddressFileName = "broker";
inline constexpr const char* kBrokerLockFileName = "broker.lock";

std::optional<BrokerAddress> readBrokerAddress(const std::filesystem::path& home);
bool writeBrokerAddress(const std::filesystem::path& home, const BrokerAddress& address);
std::string formatBrokerAddress(const BrokerAddress& address);
std::optional<BrokerAddress> parseBrokerAddress(std::string_view text);

// A fresh secret of 32 random bytes as hexadecimal text.
std::string makeSecret();
bool secretsEqual(std::string_view a, std::string_view b);

} // namespace orvex::corvid::detail
