#pragma once

// Starting programs detached from the caller, and finding the programs that ship beside the libraries.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace orvex::corvid::detail {

uint64_t currentProcessId();

// The folder of the library or program that holds `address`.
std::filesystem::path moduleFolder(const void* address);

// The file name of a program of this platform ("name.exe" on Windows).
std::filesystem::path programFileName(const std::string& stem);

struct EnvironmentSetting {
    std::string name;
    std::string value; // UTF-8
};

// Starts `program` with `arguments` (UTF-8, passed as they are, never through a shell) in a session of
// its own, with no console and the standard streams closed to the null device, inheriting nothing but
// the environment, with `settings` added or replaced. The caller does not wait for it. False, with a
// reason in `error`, when the program could not be started; `passing` then tells whether the system
// refused for a reason that may be gone a moment later (short of memory or processes, or an internal
// error of its own) rather than for one that stays (no such program, no right to run it).
bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::vector<EnvironmentSetting>& settings, std::string* error,
                   bool* passing = nullptr);

// Runs `start` (which fills the reason and whether the refusal passes, as startDetached does) and,
// when it is refused for a passing reason, runs it once more, telling `log` so.
bool startTryingAgainOnce(const std::function<bool(std::string* error, bool* passing)>& start,
                          const std::function<void(const std::string&)>& log, std::string* error);

} // namespace orvex::corvid::detail
