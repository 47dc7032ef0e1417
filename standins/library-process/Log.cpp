/*
 * Writes time-stamped lines to one process-wide sink, which a mutex guards. Until `openLog` has
 * opened a file, or when opening fails, lines go to standard error.
 */
#include "Log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace lumo::libproc {
namespace {
std::mutex gMutex;
std::FILE* gSink = nullptr;
} // namespace

void openLog(const std::filesystem::path& file) {
    std::lock_guard lock(gMutex);
#ifdef _WIN32
    gSink = _wfopen(file.wstring().c_str(), L"ab");
#else
    gSink = std::fopen(file.c_str(), "ab");
#endif
}

void logLine(std::string_view text) {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t t = system_clock::to_time_t(now);
    std::tm tm{};
#ifdef _WIN32
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // strftime has no milliseconds, so they are taken from the time since the epoch: 12345 ms
    // gives 345.
    auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::lock_guard lock(gMutex);
    std::FILE* out = gSink ? gSink : stderr;
    // The length is passed along because a string_view need not end in a null.
    std::fprintf(out, "%s.%03d LIBS %.*s\n", stamp, static_cast<int>(ms), static_cast<int>(text.size()),
                 text.data());
    std::fflush(out);
}

} // namespace lumo::libproc
