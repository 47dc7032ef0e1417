/*
 * Pins down how switches are loaded from a JSON file in the temporary folder and what happens when
 * the file is absent, malformed, mistyped or too large. Each test first installs a folder of its
 * own, since that redirects the lookup, then writes a file, loads it and compares the outcome with
 * a flat set of five expected values. The load's result and the values are checked separately: a
 * file can be accepted and still change nothing.
 */
#include "SettingsTestSupport.h"
#include "foundation/CappedFileRead.h"
#include "settings/RunTimeSettings.h"

#include <gtest/gtest.h>
#include <limits>

using namespace _orvexLumoLib;
using settingstest::TemporaryFolderScope;

namespace {

// The compared values in one flat record, so that a table row can give them in braces: {false,
// false, true, false, 4} is the proxy switch alone. The initial values spell out the expected
// defaults independently of RunTimeSettings, so a changed default there makes the tests fail.
struct Switches {
    bool logNotificationRequests = false;
    bool logURLAndToken = false;
    bool enableCharlesProxy = false;
    bool enabled = false;
    int32_t logLevel = 4;
};

// The order must follow the fields of Switches. Four of them are bool, so two swapped values would
// still compile.
Switches switchesOf(const RunTimeSettings& settings) {
    return {settings.lumoLibraryProcessSettings.logNotificationRequests,
            settings.lumoLibraryProcessSettings.logURLAndToken,
            settings.lumoLibraryProcessSettings.enableCharlesProxy, settings.loggingSettings.enabled,
            settings.loggingSettings.logLevel};
}

// The name is attached to each comparison because the table test calls this in a loop, where the
// failing line alone does not tell the row.
void expectSwitches(const RunTimeSettings& settings, const Switches& expected, const std::string& name) {
    const Switches got = switchesOf(settings);
    EXPECT_EQ(got.logNotificationRequests, expected.logNotificationRequests) << name;
    EXPECT_EQ(got.logURLAndToken, expected.logURLAndToken) << name;
    EXPECT_EQ(got.enableCharlesProxy, expected.enableCharlesProxy) << name;
    EXPECT_EQ(got.enabled, expected.enabled) << name;
    EXPECT_EQ(got.logLevel, expected.logLevel) << name;
}

} // namespace

TEST(RunTimeSettingsFile, ReadsWhatItCanAndKeepsTheDefaultsForTheRest) {
    const Switches defaults;
    // Levels are rounded with halves away from zero, 2.6 to 3 and -2.5 to -3, and then held within
    // 32 bits: 1e300 gives the largest int32_t and -9000000000 the smallest, with no wrap-around.
    // Values of the wrong type are passed over one by one, so the text "2" leaves the level at 4.
    const struct {
        const char* name;
        const char* content; // null: no file
        // True means that the root was a JSON object, not that a value was taken from it: "{}" and
        // a level given as text are both applied, yet leave the defaults. An array or a bare
        // number as the root is not.
        bool applied;
        Switches expected;
    } cases[] = {
        {"no file", nullptr, false, defaults},
        {"an empty file", "", false, defaults},
        {"text that is not JSON", "{\"loggingSettings\": {", false, defaults},
        {"an array", R"([{"loggingSettings": {"enabled": true}}])", false, defaults},
        {"a number", "7", false, defaults},
        {"an empty object", "{}", true, defaults},
        {"only the proxy switch",
         R"({"lumoLibraryProcessSettings": {"enableCharlesProxy": true}})",
         true,
         {false, false, true, false, 4}},
        {"every switch",
         R"({"lumoLibraryProcessSettings": {"logNotificationRequests": true, "logURLAndToken": true,
             "enableCharlesProxy": true}, "loggingSettings": {"enabled": true, "logLevel": 1}})",
         true,
         {true, true, true, true, 1}},
        {"a decimal level",
         R"({"loggingSettings": {"logLevel": 2.6}})",
         true,
         {false, false, false, false, 3}},
        {"a negative half",
         R"({"loggingSettings": {"logLevel": -2.5}})",
         true,
         {false, false, false, false, -3}},
        {"a huge level",
         R"({"loggingSettings": {"logLevel": 1e300}})",
         true,
         {false, false, false, false, std::numeric_limits<int32_t>::max()}},
        {"a level beyond 32 bits",
         R"({"loggingSettings": {"logLevel": -9000000000}})",
         true,
         {false, false, false, false, std::numeric_limits<int32_t>::min()}},
        {"a level as text", R"({"loggingSettings": {"logLevel": "2"}})", true, defaults},
        {"switches as text and numbers",
         R"({"lumoLibraryProcessSettings": {"enableCharlesProxy": "true", "logURLAndToken": 1}})", true,
         defaults},
        {"a group as a number", R"({"lumoLibraryProcessSettings": 5, "loggingSettings": [true]})", true,
         defaults},
        {"nested numbers", R"({"lumoLibraryProcessSettings": {"enableCharlesProxy": {"value": true}},
                               "loggingSettings": {"logLevel": {"value": 1}}})",
         true, defaults},
        {"unknown keys",
         R"({"other": 1, "loggingSettings": {"enabled": true, "extra": []}})",
         true,
         {false, false, false, true, 4}},
    };
    for (const auto& c : cases) {
        const TemporaryFolderScope temporary;
        // Null and empty text are different rows: null leaves the folder without a file, while ""
        // creates a file of zero bytes.
        if (c.content) {
            temporary.write(kRunTimeSettingsFileName, c.content);
        }
        RunTimeSettings settings;
        EXPECT_EQ(loadRunTimeSettings(settings, kRunTimeSettingsFileName), c.applied) << c.name;
        expectSwitches(settings, c.expected, c.name);
    }
}

TEST(RunTimeSettingsFile, AFailedLoadLeavesTheTargetAsItWas) {
    const TemporaryFolderScope temporary;
    // Valid JSON, but not an object, so the load gets past parsing before it fails.
    temporary.write(kRunTimeSettingsFileName, "[]");
    RunTimeSettings settings;
    // Both values differ from the defaults, so a load that reset its target before finding the
    // file unusable would show up.
    settings.lumoLibraryProcessSettings.logURLAndToken = true;
    settings.loggingSettings.logLevel = 9;
    EXPECT_FALSE(loadRunTimeSettings(settings, kRunTimeSettingsFileName));
    expectSwitches(settings, {false, true, false, false, 9}, "after a failed load");

    // A successful one replaces every value, also those the file does not name.
    temporary.write(kRunTimeSettingsFileName, R"({"loggingSettings": {"enabled": true}})");
    EXPECT_TRUE(loadRunTimeSettings(settings, kRunTimeSettingsFileName));
    // The earlier true and 9 are back at false and 4 although the file names neither: a load
    // starts from the defaults, not from the target's present values.
    expectSwitches(settings, {false, false, false, true, 4}, "after a load");
}

// A file of any other size is not held in memory to be parsed: it counts as unreadable.
TEST(RunTimeSettingsFile, AnOversizedFileKeepsTheDefaults) {
    const TemporaryFolderScope temporary;
    const std::string valid = R"({"loggingSettings": {"enabled": true}})";
    // Spaces after the object are legal JSON, so size is the only thing that can make this fail.
    // The file exceeds the limit by the length of the object.
    temporary.write(kRunTimeSettingsFileName, valid + std::string(kSmallFileByteLimit, ' '));
    RunTimeSettings settings;
    EXPECT_FALSE(loadRunTimeSettings(settings, kRunTimeSettingsFileName));
    expectSwitches(settings, Switches{}, "an oversized file");

    // The padding is shortened by the object's length, which makes the file exactly
    // kSmallFileByteLimit bytes: the limit itself is still accepted.
    temporary.write(kRunTimeSettingsFileName, valid + std::string(kSmallFileByteLimit - valid.size(), ' '));
    EXPECT_TRUE(loadRunTimeSettings(settings, kRunTimeSettingsFileName));
    expectSwitches(settings, {false, false, false, true, 4}, "a file at the limit");
}

TEST(RunTimeSettingsFile, IsLookedForInTheTemporaryFolderOnly) {
    {
        // A folder reported without its trailing separator still holds the file.
        const TemporaryFolderScope temporary(/*withTrailingSeparator=*/false);
        // The file is written through a path join and lands in the folder either way; only the
        // text reported to the loader lacks the separator. Joined without one, folder and file
        // name would run together and nothing would be found.
        temporary.write(kRunTimeSettingsFileName, R"({"loggingSettings": {"enabled": true}})");
        RunTimeSettings settings;
        EXPECT_TRUE(loadRunTimeSettings(settings, kRunTimeSettingsFileName));
        EXPECT_TRUE(settings.loggingSettings.enabled);
    }
    {
        const TemporaryFolderScope temporary;
        temporary.write("other.json", R"({"loggingSettings": {"enabled": true}})");
        RunTimeSettings settings;
        // The folder holds a file, but not under this name: the loader looks for the name it is
        // given and does not settle for another.
        EXPECT_FALSE(loadRunTimeSettings(settings, kRunTimeSettingsFileName));
        EXPECT_TRUE(loadRunTimeSettings(settings, "other.json"));

        // Without a temporary folder nothing is read, not even a file of that name in the current folder.
        TemporaryFolderScope::reported().clear();
        // The load just before switched logging on. Without this reset the last check would see
        // that old value.
        settings = RunTimeSettings();
        // The folder and its file still exist; only the reported path is empty, and that alone
        // must stop the load.
        EXPECT_FALSE(loadRunTimeSettings(settings, "other.json"));
        EXPECT_FALSE(settings.loggingSettings.enabled);
    }
}
