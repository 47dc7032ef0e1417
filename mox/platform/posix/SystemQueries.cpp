// POSIX defaults of the table's text, path and machine queries, and Unicode normalisation through ICU.

#include "DefaultPlatformFunctions.h"
#include "PosixSupport.h"

#include <OrvexMox/Logging.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <time.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unistd.h>
#include <vector>

namespace OrvexMox {

using posix::failWithErrno;
using posix::resetError;

namespace {

// Strict UTF-8 to UTF-16: malformed input fails instead of being replaced.
bool toUTF16(const char* text, int32_t length, std::vector<UChar>& out) {
    // ICU's two-pass pattern: the first call has no buffer and only measures, so an overflow
    // status is the expected answer there. Empty text needs no room and gives no overflow, which
    // is why the check lets success through as well.
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strFromUTF8(nullptr, 0, &needed, text, length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    // One unit more than needed leaves room for the terminator ICU writes; the resize after the
    // conversion cuts it off again. The status must be reset first, since ICU functions do nothing
    // when handed a failure.
    out.resize(static_cast<size_t>(needed) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &needed, text, length, &status);
    out.resize(static_cast<size_t>(needed));
    return U_SUCCESS(status);
}

// Measures and converts in two passes like toUTF16. An unpaired surrogate makes it fail instead of
// being replaced.
bool toUTF8(const UChar* text, int32_t length, std::string& out) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t needed = 0;
    u_strToUTF8(nullptr, 0, &needed, text, length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return false;
    out.assign(static_cast<size_t>(needed) + 1, '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &needed, text, length, &status);
    out.resize(static_cast<size_t>(needed));
    return U_SUCCESS(status);
}

} // namespace

// Goes from UTF-8 to UTF-16, normalises there and converts back. A failure in any of the steps
// gives an empty Optional, so malformed text is not passed on half converted.
Optional<std::string> normalizeNonASCIIToNFC(const std::string& text) {
    std::vector<UChar> source;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    if (U_FAILURE(status) || !toUTF16(text.data(), static_cast<int32_t>(text.size()), source))
        return {};
    // NFC makes UTF-16 text at most three times as long, so one pass is enough: 4 units get room
    // for 22. The extra 10 keep the buffer from being empty for empty text.
    std::vector<UChar> normalized(source.size() * 3 + 10);
    const int32_t written =
        unorm2_normalize(nfc, source.data(), static_cast<int32_t>(source.size()), normalized.data(),
                         static_cast<int32_t>(normalized.size()), &status);
    std::string result;
    if (U_FAILURE(status) || !toUTF8(normalized.data(), written, result))
        return {};
    return result;
}

// Maps one code point at a time, without regard to context or language. The encoded length can
// change (U+023A takes two bytes, its lowercase U+2C65 three), so the result is built apart. The
// text is replaced only at the end and stays as it was on failure.
bool lowercaseNonASCII(std::string& text) {
    std::string lowered;
    lowered.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // Moves i past the whole sequence, and gives a negative c for malformed UTF-8.
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
        uint8_t encoded[U8_MAX_LENGTH];
        int32_t size = 0;
        UBool error = false;
        U8_APPEND(encoded, size, U8_MAX_LENGTH, u_tolower(c), error);
        if (error)
            return false;
        lowered.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(size));
    }
    text = std::move(lowered);
    return true;
}

Optional<std::string> defaultPathCanonicalizer(const std::string& path, ErrorOut outError) {
    // Lexical, as on Windows: "." and ".." steps are resolved without asking the file system.
    std::string canonical = std::filesystem::path(path).lexically_normal().generic_string();
    // Normalising keeps a trailing slash: "a/b/../" becomes "a/", and here "a". The size test
    // leaves the root "/" whole and also covers an empty path.
    if (canonical.size() > 1 && canonical.back() == '/')
        canonical.pop_back();
    return canonical;
}

bool defaultFilePermissionsSetter(const std::string& path, bool writable, ErrorOut outError) {
    struct stat info {};
    mode_t mode = 0;
    if (::stat(path.c_str(), &info) == 0) {
        // Making a file writable adds the owner's bit only, while making it read-only clears all
        // three. So 0664 turns into 0444, and back into 0644.
        mode = writable ? (info.st_mode | S_IWUSR) : (info.st_mode & ~(S_IWUSR | S_IWGRP | S_IWOTH));
        // The mask drops the file type bits that stat reports and keeps the permission, set-id and
        // sticky bits.
        if (::chmod(path.c_str(), mode & 07777) == 0)
            return true;
    }
    if (outError != nullptr)
        *outError =
            makePosixError(errno, Optional<std::string>("Could not change permissions " + path), nullptr);
    return false;
}

std::string defaultTemporaryDirectoryPathProvider() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    std::string folder = fromEnvironment != nullptr && *fromEnvironment != 0 ? fromEnvironment : "/tmp";
    struct stat info {};
    // A TMPDIR that names no folder is an error with an empty result; /tmp serves only when the
    // variable is unset or empty.
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        MOX_LOG("mox.DefaultPlatformFunctions", MOX_LOG_LEVEL_ERROR,
                "Failed to retrieve a temporary directory.");
        return {};
    }
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

std::string defaultLocalMachineNameGetter() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is held back from the call and stays zero, so the name is terminated even if
    // the call fills all it was given.
    const int status = ::gethostname(name, sizeof name - 1);
    if (!MOX_ASSERT(status == 0, "Can't get local computer name"))
        return {};
    return name;
}

Optional<int64_t> defaultBootTimeProvider(ErrorOut outError) {
    resetError(outError);
    // btime in /proc/stat is the kernel's own record and does not drift between calls.
    if (FILE* stat = std::fopen("/proc/stat", "r")) {
        char line[256];
        long long bootTime = -1;
        while (std::fgets(line, sizeof line, stat) != nullptr) {
            // A line longer than the buffer arrives in pieces; the later pieces of the long
            // counter lines hold numbers and do not match.
            if (std::sscanf(line, "btime %lld", &bootTime) == 1)
                break;
        }
        std::fclose(stat);
        if (bootTime >= 0)
            return static_cast<int64_t>(bootTime);
    }
    struct timespec now {
    }, sinceBoot{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot);
    // Whole seconds only, so the result can shift by one between calls: 1000.2 minus 100.9 gives
    // 900, and 0.2 seconds later 1000.4 minus 101.1 gives 899.
    return static_cast<int64_t>(now.tv_sec - sinceBoot.tv_sec);
}

std::string defaultTestHostNameProvider() {
    return "xctest";
}

Optional<std::string> defaultLocalApplicationDataPathProvider(ErrorOut outError) {
    // A relative XDG_DATA_HOME is ignored, as if it were unset. With HOME=/home/u the fallback is
    // /home/u/.local/share; neither folder is checked for existence.
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome != nullptr && dataHome[0] == '/')
        return std::string(dataHome);
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != 0)
        return std::string(home) + "/.local/share";
    failWithErrno(outError, ENOENT);
    return {};
}

} // namespace OrvexMox
