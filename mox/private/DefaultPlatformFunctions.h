#pragma once

// The platform's defaults of the platform-function table: the Win32 units on Windows, the POSIX units
// elsewhere. Both fulfil the same contracts; platform failures are Win32PlatformError values on Windows
// and PosixError values on POSIX.

#include <OrvexMox/PlatformFunctions.h>

namespace OrvexMox {

std::shared_ptr<DataBuffer> defaultFileDataProvider(const std::string& path, ErrorOut outError);
bool defaultFileDataWriter(const void* bytes, size_t size, const std::string& path, ErrorOut outError);
bool defaultFileCopier(const std::string& from, const std::string& to, ErrorOut outError);
bool defaultFileMover(const std::string& from, const std::string& to, uint32_t flags, ErrorOut outError);
bool defaultItemDeleter(const std::string& path, ErrorOut outError);
Optional<bool> defaultItemExistenceChecker(const std::string& path, ErrorOut outError);
Optional<bool> defaultDirectoryChecker(const std::string& path, ErrorOut outError);
Optional<int64_t> defaultFileSizeProvider(const std::string& path, ErrorOut outError);
bool defaultFileTimesGetter(const std::string& path, int64_t* creation, int64_t* modification,
                            ErrorOut outError);
bool defaultFileTimesSetter(const std::string& path, const Optional<int64_t>& creation,
                            const Optional<int64_t>& modification, ErrorOut outError);
bool defaultDirectoryCreator(const std::string& path, bool withIntermediates, ErrorOut outError);
Optional<std::vector<std::string>> defaultDirectoryContentsProvider(const std::string& path,
                                                                    ErrorOut outError);
bool defaultDirectoryCopier(const std::string& from, const std::string& to, ErrorOut outError);
bool defaultDirectoryMover(const std::string& from, const std::string& to, ErrorOut outError);
Optional<std::string> defaultFileHashProvider(const std::string& path, ErrorOut outError);
Optional<std::string> defaultDataHashProvider(const void* bytes, size_t size, ErrorOut outError);
Optional<std::string> defaultPathCanonicalizer(const std::string& path, ErrorOut outError);
bool defaultFilePermissionsSetter(const std::string& path, bool writable, ErrorOut outError);
std::string defaultTemporaryDirectoryPathProvider();
std::string defaultLocalMachineNameGetter();
Optional<int64_t> defaultBootTimeProvider(ErrorOut outError);
std::string defaultTestHostNameProvider();
Optional<std::string> defaultLocalApplicationDataPathProvider(ErrorOut outError);

// The platform's move of one file, without keeping its time.
bool moveOneFile(const std::string& from, const std::string& to, uint32_t flags, ErrorOut outError);

// Text that holds no byte of 128 or more: no Unicode operation can change it.
inline bool isPlainASCII(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// Lower-cases a text that is not plain ASCII, one code point at a time; false for malformed UTF-8.
bool lowercaseNonASCII(std::string& text);
// The NFC form of UTF-8 text that is not plain ASCII; empty for malformed UTF-8.
Optional<std::string> normalizeNonASCIIToNFC(const std::string& text);
// Whether a text of `utf16Length` units fits the 32-bit length of the platform's normaliser; when it
// does not, logs the assertion as NormalizeNFC's own.
bool fitsNormalizerLength(size_t utf16Length);

} // namespace OrvexMox
