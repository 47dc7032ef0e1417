/*
 * Checks the three factories for configuration settings: which input they refuse, which values
 * they keep, and what they answer to questions that belong to another kind of storage. The kinds
 * differ in storageMode, which is 0 for shared, 1 for local and 2 for SAM-based storage. The
 * helpers shared, local and sam fill in fixed arguments, so a test names only the values it is
 * about. A refused creation throws an error instead of returning null, and refusalOf turns that
 * error into its text for comparison.
 */
#include "SettingsTestSupport.h"
#include "settings/DefaultLogger.h"
#include "settings/LocalStorageConfigurationSettings.h"
#include "settings/SAMBasedConfigurationSettings.h"

#include <OrvexMox/Error.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <orvexLumoLib/Error.h>

using namespace _orvexLumoLib;
using orvexLumoLib::ConfigurationSettings;
using settingstest::placeholderIpcc;

namespace {

// Discards everything. It only has to be a different object from the default logger, so that the
// test can tell whose logger the settings return.
class NullLogger : public orvexLumoLib::Logger {
public:
    void flush() override {}
    void log(uint32_t, const char*, const char*, uint64_t, const char*, uint64_t) override {}
};

// Carries nothing, since the tests look only at the identity and the lifetime of the context.
class HostContext : public orvexLumoLib::AssetContext {};

// The description of the code-2 error the factory throws; empty when it made the settings.
std::string refusalOf(const std::function<std::shared_ptr<ConfigurationSettings>()>& create) {
    // An empty text means success, so the pointer is checked as well; a null result would
    // otherwise pass for created settings. The domain and code are checked here once for all the
    // refusals.
    try {
        EXPECT_TRUE(create());
        return {};
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        EXPECT_EQ(error->domain(), kLumoLibrariesErrorDomain);
        EXPECT_EQ(error->code(), kErrorInvalidArgument);
        return error->description();
    }
}

// Launch and query are the two resolver time-outs in milliseconds. Their default of 0 asks for the
// built-in value.
std::shared_ptr<ConfigurationSettings>
shared(std::string appId, std::shared_ptr<orvexLumoLib::InterProcessCommunicationAndControl> ipcc,
       int64_t launch = 0, int64_t query = 0) {
    return SharedStorageConfigurationSettings::create(std::move(appId), std::move(ipcc), {"a", "b"}, true,
                                                      false, nullptr, 3, launch, query);
}

// The values are chosen to be recognisable when read back, such as 9 for the options and the map
// entry k with 1 and 2. Only the location and the refresh interval vary.
std::shared_ptr<ConfigurationSettings> local(std::string location, int64_t refresh = 0) {
    return LocalStorageConfigurationSettings::create(std::move(location), {{"k", {1, 2}}}, {"t"}, {"l"}, 9,
                                                     refresh, false, true, true, false, nullptr, 4, false);
}

// Passes a refresh interval of 500, which the settings do not report: localRefreshInterval answers
// 0 for this kind.
std::shared_ptr<ConfigurationSettings> sam(const std::shared_ptr<orvexLumoLib::AssetContext>& context,
                                           std::string location) {
    return SAMBasedConfigurationSettings::create(context, std::move(location), {}, {"t"}, {}, 9, 500, false,
                                                 true, true, false, nullptr, 4, false);
}

// True only if both the code and the text match, so another error with the same code does not
// count.
bool throwsLogicalError(const ConfigurationSettings& settings) {
    try {
        settings.assertLocalStorage();
        return false;
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        return error->code() == kErrorLogicalError &&
               error->description() == "Logical Error, should not have occurred";
    }
}

} // namespace

TEST(ConfigurationSettings, FactoriesRefuseWithTheirTextsInOrder) {
    const auto context = std::make_shared<HostContext>();
    // An empty refusal means that the settings must be created. Two rows are wrong in two ways at
    // once and so fix the order of the checks: appId is tested before ipcc, and the asset context
    // before the location.
    const struct {
        const char* name;
        std::function<std::shared_ptr<ConfigurationSettings>()> create;
        const char* refusal;
    } cases[] = {
        {"no appId and no ipcc", [] { return shared("", nullptr); }, "appId is empty"},
        {"no appId", [] { return shared("", placeholderIpcc()); }, "appId is empty"},
        {"no ipcc", [] { return shared("app", nullptr); }, "ipcc is invalid"},
        {"a blank appId is not trimmed", [] { return shared(" ", placeholderIpcc()); }, ""},
        {"no local location", [] { return local(""); }, "localStorageLocation is invalid"},
        {"a local location", [] { return local("/data"); }, ""},
        {"no asset context and no location", [] { return sam(nullptr, ""); }, "assetContext is invalid"},
        {"no SAM location", [&] { return sam(context, ""); }, "storageLocation is invalid"},
        {"a SAM context and location", [&] { return sam(context, "/data"); }, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusalOf(c.create), c.refusal) << c.name;
    }
}

TEST(ConfigurationSettings, ResolverTimeOutsAreKeptInASaneRange) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // Values from 1 up to kMaxResolverTimeoutMs are kept as given, larger ones are cut to that
    // limit, and 0 or less becomes 10000. Both ends of the int64_t range are included, so the
    // adjustment must not overflow.
    const struct {
        int64_t given;
        int64_t expected;
    } cases[] = {
        {0, 10000},
        {5, 5},
        {7, 7},
        {1, 1},
        // Below 1 no wait could end sensibly: the default stands in, as for 0.
        {-1, 10000},
        {std::numeric_limits<int64_t>::min(), 10000},
        {kMaxResolverTimeoutMs, kMaxResolverTimeoutMs},
        {kMaxResolverTimeoutMs + 1, kMaxResolverTimeoutMs},
        {kMax, kMaxResolverTimeoutMs},
    };
    for (const auto& c : cases) {
        // The same number goes in as both time-outs, so one table covers the two.
        const auto settings = shared("app", placeholderIpcc(), c.given, c.given);
        EXPECT_EQ(settings->launchTimeoutMs(), c.expected) << c.given;
        EXPECT_EQ(settings->queryTimeoutMs(), c.expected) << c.given;
    }
    // Each time-out is settled on its own: the 0 becomes 10000 while the 7 beside it stays as it
    // is.
    const auto mixed = shared("app", placeholderIpcc(), 0, 7);
    EXPECT_EQ(mixed->launchTimeoutMs(), 10000);
    EXPECT_EQ(mixed->queryTimeoutMs(), 7);
}

TEST(ConfigurationSettings, SharedStorageAnswersWhatTheHostGave) {
    const auto ipcc = placeholderIpcc();
    const auto settings = SharedStorageConfigurationSettings::create("app id", ipcc, {"graphic", "audio"},
                                                                     true, false, nullptr, 3, 0, 0);
    EXPECT_EQ(settings->appId(), "app id");
    EXPECT_EQ(settings->ipcc(), ipcc);
    EXPECT_EQ(settings->elementTypes(), (std::vector<std::string>{"graphic", "audio"}));
    // The factory was given true and then false, so exchanging the two flags would fail here.
    EXPECT_TRUE(settings->sharedStorageFlagA());
    EXPECT_FALSE(settings->sharedStorageFlagB());
    EXPECT_EQ(settings->localeIndex(), 3u);
    EXPECT_EQ(settings->storageMode(), 0);
    EXPECT_FALSE(settings->allowsDebuggingProxy());
    // assertLocalStorage accepts only mode 1; shared storage makes it throw.
    EXPECT_TRUE(throwsLogicalError(*settings));

    // The local-storage answers of the shared storage.
    EXPECT_EQ(settings->localStorageOptions(), 7);
    EXPECT_TRUE(settings->localStorageList().empty());
    EXPECT_EQ(settings->localRefreshInterval(), 0);
    EXPECT_TRUE(settings->localStorageFlagA());
    EXPECT_FALSE(settings->localStorageFlagB());
    EXPECT_TRUE(settings->localStorageFlagC());
    EXPECT_TRUE(settings->localStorageMap().empty());
    EXPECT_TRUE(settings->storageLocation().empty());
    EXPECT_EQ(settings->localStorageHandle(), 0u);
    EXPECT_FALSE(settings->assetContext());

    // The empty values are shared by all settings.
    const auto other = shared("other", ipcc);
    // Compares addresses, not contents. The getters return references, and two separate settings
    // have to refer to the very same empty objects.
    EXPECT_EQ(&settings->localStorageList(), &other->localStorageList());
    EXPECT_EQ(&settings->storageLocation(), &other->storageLocation());
    EXPECT_EQ(&settings->localStorageMap(), &other->localStorageMap());

    // The last argument is optional; the settings made above leave it out and answer false.
    const auto allowing =
        SharedStorageConfigurationSettings::create("app", ipcc, {}, true, false, nullptr, 3, 0, 0,
                                                   /*allowsDebuggingProxy=*/true);
    EXPECT_TRUE(allowing->allowsDebuggingProxy());
}

TEST(ConfigurationSettings, TheLoggerIsTheHostsOrOneDefaultLogger) {
    const auto settings = shared("app", placeholderIpcc());
    const auto logger = settings->logger();
    ASSERT_TRUE(logger);
    // No logger was given, so the settings supply a DefaultLogger; the next check shows that
    // asking again returns the same one and does not make another.
    EXPECT_NE(dynamic_cast<DefaultLogger*>(logger.get()), nullptr);
    EXPECT_EQ(settings->logger(), logger);

    const auto hosts = std::make_shared<NullLogger>();
    const auto withLogger =
        SharedStorageConfigurationSettings::create("app", placeholderIpcc(), {}, true, false, hosts, 3, 0, 0);
    EXPECT_EQ(withLogger->logger(), hosts);
}

TEST(ConfigurationSettings, LocalAndSamBasedStorageKeepTheirOwnValues) {
    const auto settings = local("/data", 10);
    EXPECT_EQ(settings->storageMode(), 1);
    EXPECT_EQ(settings->storageLocation(), "/data");
    EXPECT_EQ(settings->localStorageMap().at("k"), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(settings->localStorageList(), std::vector<std::string>{"l"});
    EXPECT_EQ(settings->localStorageOptions(), 9);
    // The interval given was 10, which is raised to 60. The 100 on the next line is high enough
    // and stays unchanged.
    EXPECT_EQ(settings->localRefreshInterval(), 60);
    EXPECT_EQ(local("/data", 100)->localRefreshInterval(), 100);
    EXPECT_FALSE(settings->localStorageFlagA());
    EXPECT_TRUE(settings->sharedStorageFlagA());
    EXPECT_TRUE(settings->localStorageFlagB());
    EXPECT_FALSE(settings->localStorageFlagC());
    EXPECT_TRUE(settings->appId().empty());
    EXPECT_FALSE(settings->ipcc());
    // Local storage has no resolver to wait for, so 0 is reported as it is and not replaced by
    // 10000 as it is for shared storage.
    EXPECT_EQ(settings->launchTimeoutMs(), 0);
    EXPECT_EQ(settings->queryTimeoutMs(), 0);
    // The counterpart of the two other kinds: with mode 1 the assertion passes and nothing is
    // thrown.
    EXPECT_FALSE(throwsLogicalError(*settings));
    EXPECT_TRUE(settings->logger());

    // Not constant, because the pointer is reset further down to give up the context.
    auto context = std::make_shared<HostContext>();
    const auto samBased = sam(context, "/data");
    EXPECT_EQ(samBased->storageMode(), 2);
    EXPECT_EQ(samBased->localRefreshInterval(), 0);
    EXPECT_TRUE(samBased->localStorageFlagC());
    EXPECT_TRUE(throwsLogicalError(*samBased));
    EXPECT_EQ(samBased->assetContext(), context);
    // Held weakly: the host's context is not kept alive by the settings.
    context.reset();
    // The test held the only lasting reference. The pointer returned for the comparison above was
    // a temporary and ended with that statement, so nothing keeps the context alive now.
    EXPECT_FALSE(samBased->assetContext());
}
