/*
 * Checks in which places findIPCBroker looks for the broker program and what it refuses. On
 * Windows, a fixture builds common files folders under the temporary folder, environment variables
 * are pointed at them for the length of the test, and the broker is then placed in one location
 * after another, ending with paths named in the registry. Each step clears away what the step
 * before it set up, so a find can come from one place alone. On other platforms the test looks for
 * the broker beside the messaging library.
 */
#include "ipc/IPCBrokerLocation.h"

#include <TestSupport.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using namespace _orvexLumoLib;
namespace fs = std::filesystem;

#if defined(_WIN32)

// Sets a variable for the test and gives the former value back afterwards.
class ScopedVariable {
public:
    // Keeps the pointer to the name, not a copy, so the name must outlive this object; the tests
    // pass literals.
    ScopedVariable(const wchar_t* variable, const std::wstring& value)
        : name(variable) {
        // Without a buffer the call returns the size needed, terminating null included, and 0 for
        // a variable that is not set. One that is set but empty gives 1 and so counts as having a
        // value.
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size > 0) {
            former.resize(size);
            // The second call returns the length without the null, so this drops the terminator:
            // for "C:\\X" the size is first 5, then 4.
            former.resize(GetEnvironmentVariableW(name, former.data(), size));
            hadValue = true;
        }
        SetEnvironmentVariableW(name, value.c_str());
    }
    // A null value deletes the variable, so one that was not set before is unset again rather than
    // left empty.
    ~ScopedVariable() { SetEnvironmentVariableW(name, hadValue ? former.c_str() : nullptr); }

private:
    const wchar_t* name;
    std::wstring former;
    bool hadValue = false;
};

class BrokerLocation : public ::testing::Test {
protected:
    BrokerLocation() {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        root = fs::temp_directory_path() / ("lumo-broker-location-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(root / "x86");
        fs::create_directories(root / "common");
    }
    ~BrokerLocation() override {
        // The overload with an error code does not throw on a failed removal, which in a
        // destructor would end the program.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    static fs::path installIn(const fs::path& commonFiles) {
        const fs::path folder = commonFiles / "Orvex" / "Orvex Desktop Common" / "MsgDepot";
        fs::create_directories(folder);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before its path is returned. A few bytes of text will do, since the test asks for the
        // file to be found, not run.
        std::ofstream(folder / "OrvexIPCBroker.exe") << "broker";
        return folder / "OrvexIPCBroker.exe";
    }

    fs::path root;
};

// The registry value for the test, if the test may write the machine's hive (as under Wine).
class RegisteredBroker {
public:
    explicit RegisteredBroker(const std::wstring& path) {
        HKEY key = nullptr;
        // The 64-bit view of the registry is asked for whatever the bitness of the test program.
        // If the key can't be opened for writing, written stays false.
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                            &key, nullptr) != ERROR_SUCCESS) {
            return;
        }
        written =
            RegSetValueExW(key, L"OrvexIPCBroker", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    ~RegisteredBroker() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0); }

    bool written = false;

private:
    static constexpr const wchar_t* kKey = L"SOFTWARE\\Orvex\\Corvid\\5.0";
};

TEST_F(BrokerLocation, CommonFilesFoldersFirstThenTheRegistry) {
    ScopedVariable x86(L"CommonProgramFiles(x86)", (root / "x86").wstring());
    ScopedVariable common(L"CommonProgramFiles", (root / "common").wstring());
    EXPECT_EQ(findIPCBroker(), kIPCBrokerNotFound);

    installIn(root / "common");
    EXPECT_EQ(findIPCBroker(), kIPCBrokerFound) << "the 64-bit common files folder";
    // Emptied again, so that the next find can come from the 32-bit folder alone.
    fs::remove_all(root / "common" / "Orvex");
    installIn(root / "x86");
    EXPECT_EQ(findIPCBroker(), kIPCBrokerFound) << "the 32-bit common files folder";
    fs::remove_all(root / "x86" / "Orvex");

    const fs::path elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "OrvexIPCBroker.exe") << "broker";
    std::ofstream(elsewhere / "Other.exe") << "other";
    {
        RegisteredBroker registered((elsewhere / "OrvexIPCBroker.exe").wstring());
        if (!registered.written) {
            // Skipping returns from the test here; the folder checks above have already run, and
            // the destructors still put the variables back.
            GTEST_SKIP() << "the machine's registry hive is not writable here";
        }
        EXPECT_EQ(findIPCBroker(), kIPCBrokerFound);
    }
    {
        std::wstring forward = (elsewhere / "OrvexIPCBroker.exe").wstring();
        std::replace(forward.begin(), forward.end(), L'\\', L'/');
        RegisteredBroker registered(forward);
        EXPECT_EQ(findIPCBroker(), kIPCBrokerFound) << "a path with forward slashes";
    }
    {
        // The file exists, so what rules it out is its name.
        RegisteredBroker registered((elsewhere / "Other.exe").wstring());
        EXPECT_EQ(findIPCBroker(), kIPCBrokerNotFound) << "another program, although it exists";
    }
    {
        RegisteredBroker registered((root / "gone" / "OrvexIPCBroker.exe").wstring());
        EXPECT_EQ(findIPCBroker(), kIPCBrokerNotFound) << "the program named is missing";
    }
    // All registrations have gone with their blocks and both folders are empty, so an earlier find
    // must not be remembered.
    EXPECT_EQ(findIPCBroker(), kIPCBrokerNotFound);
}

#else

TEST(BrokerLocation, FoundBesideTheMessagingLibrary) {
    // The build puts the broker beside the messaging library, where the library starts it from.
    ASSERT_TRUE(fs::exists(standins_test::helperProgram("OrvexIPCBroker")));
    EXPECT_EQ(findIPCBroker(), kIPCBrokerFound);
}

#endif

} // namespace
