#pragma once

// A scratch folder per test, and the platform's codes for the failures the tests provoke.

#include <OrvexMox/DataBuffer.h>
#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/PlatformError.h>
#include <OrvexMox/UUID.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <string>

namespace OrvexTest {

#ifdef _WIN32
constexpr uint32_t kNotFound = 2;        // ERROR_FILE_NOT_FOUND
constexpr uint32_t kPathNotFound = 3;    // ERROR_PATH_NOT_FOUND
constexpr uint32_t kAlreadyExists = 183; // ERROR_ALREADY_EXISTS
#else
constexpr uint32_t kNotFound = ENOENT;
constexpr uint32_t kPathNotFound = ENOENT;
constexpr uint32_t kAlreadyExists = EEXIST;
#endif

// Wine keeps no creation time of its own on a POSIX file system.
inline bool runningUnderWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

inline uint32_t platformCode(const std::shared_ptr<OrvexMox::Error>& error) {
    uint32_t code = 0;
    OrvexMox::getPlatformErrorCode(error, &code);
    return code;
}

// A fresh folder in the temporary folder, removed with everything in it afterwards.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        root = OrvexMox::FileSystemUtilities::temporaryDirectoryPath() + "orvex-files-" +
               OrvexMox::generateUUID();
        ASSERT_TRUE(OrvexMox::FileSystemUtilities::createDirectoryAtPath(root, false, nullptr));
    }
    void TearDown() override { OrvexMox::FileSystemUtilities::deleteItemAtPath(root, nullptr); }

    std::string at(const std::string& relative) const { return root + "/" + relative; }

    void write(const std::string& relative, const std::string& content) const {
        ASSERT_TRUE(OrvexMox::FileSystemUtilities::writeBytesToPath(content.data(), content.size(),
                                                                    at(relative), nullptr))
            << relative;
    }

    std::string read(const std::string& relative) const {
        auto data = OrvexMox::FileSystemUtilities::readDataAtPath(at(relative), nullptr);
        return data ? data->toString() : "<unreadable>";
    }

    bool exists(const std::string& relative) const {
        return OrvexMox::FileSystemUtilities::itemExistsAtPath(at(relative), nullptr).valueOr(false);
    }

    std::string root;
};

} // namespace OrvexTest
