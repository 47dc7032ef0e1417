/*
 * Passes property keys and values to the component and node checkers and compares the log records
 * they leave, in order, with the expected ones. The checkers' verdict is visible only in the log,
 * so the capturing logger is cleared before each row. A last step ties the table of value types to
 * the list of known node keys.
 */
#include "../support/CapturingLogger.h"

#include <OrvexMox/ValidationUtilities.h>
#include <gtest/gtest.h>

using namespace OrvexMox;
using OrvexTest::CapturingLogger;

TEST(ManifestKeyChecks, WarnAboutKeysAndAssertOnValueTypes) {
    auto& logger = CapturingLogger::install();
    // There are two kinds of type check. The one for decimal keys also accepts an integer, so
    // "width" passes with 3 and with 2.5.
    const std::string decimalAssertion =
        "mox-kx v7.1.1 Assertion failed: (value.value().valueType() == "
        "JSONValueType::Decimal) || (value.value().valueType() == "
        "JSONValueType::Integer) -- Expect correct value type for property key ";
    // The other check wants the exact type: "typeVersion" passes with 2 but not with 2.0.
    const std::string typeAssertion =
        "mox-kx v7.1.1 Assertion failed: iter->second == value.value().valueType() -- "
        "Expect correct value type for property key ";
    // The flag selects the checker, and an empty record list means that the key and value must
    // pass in silence.
    struct Case {
        bool component;
        const char* key;
        Optional<JSONValue> value;
        std::vector<std::pair<LogLevel, std::string>> records;
    };
    // Key and type are judged separately. "id" without a value gives only the key warning, and
    // with the number 1 it gives the warning first and the type assertion second. The same key can
    // also fare differently by checker: "etag" is restricted for a component but invalid for a
    // node.
    const Case cases[] = {
        {true,
         "etag",
         JSONValue(3),
         {{MOX_LOG_LEVEL_WARN, "mox-kx v7.1.1 Restricted custom property key etag"}}},
        {true, "width", JSONValue(3), {}},
        {true, "width", JSONValue(2.5), {}},
        {true, "width", JSONValue("wide"), {{MOX_LOG_LEVEL_ALWAYS, decimalAssertion + "width"}}},
        {true, "myapp#flag", JSONValue(true), {}},
        {true,
         "colour",
         JSONValue("red"),
         {{MOX_LOG_LEVEL_WARN, "mox-kx v7.1.1 Invalid custom property key colour"}}},
        {true,
         "id",
         Optional<JSONValue>(),
         {{MOX_LOG_LEVEL_WARN, "mox-kx v7.1.1 Restricted custom property key id"}}},
        {true,
         "id",
         JSONValue(1),
         {{MOX_LOG_LEVEL_WARN, "mox-kx v7.1.1 Restricted custom property key id"},
          {MOX_LOG_LEVEL_ALWAYS, typeAssertion + "id"}}},
        {false, "units", JSONValue("m"), {{MOX_LOG_LEVEL_ALWAYS, typeAssertion + "units"}}},
        {false, "typeVersion", JSONValue(2), {}},
        {false, "typeVersion", JSONValue(2.0), {{MOX_LOG_LEVEL_ALWAYS, typeAssertion + "typeVersion"}}},
        {false,
         "etag",
         JSONValue(1),
         {{MOX_LOG_LEVEL_WARN, "mox-kx v7.1.1 Invalid custom property key etag"}}},
        {false,
         "children",
         JSONValue(std::vector<JSONValue>{}),
         {{MOX_LOG_LEVEL_WARN, "mox-kx v7.1.1 Restricted custom property key children"}}},
    };
    for (const auto& c : cases) {
        logger.clear();
        if (c.component)
            checkValidComponentKeyAndType(c.key, c.value);
        else
            checkValidNodeKeyAndType(c.key, c.value);
        const auto records = logger.records();
        // Fatal on a mismatch, since the loop indexes both lists by the same position.
        ASSERT_EQ(records.size(), c.records.size()) << c.key;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(records[i].level, c.records[i].first) << c.key;
            EXPECT_EQ(records[i].message, c.records[i].second) << c.key;
            // Both checkers log from one common function, so its name appears whichever was
            // called.
            EXPECT_EQ(records[i].function, "_checkValidGenericKeyAndType");
            EXPECT_EQ(records[i].domain,
                      c.records[i].first == MOX_LOG_LEVEL_WARN ? "mox.ManifestFormat" : "mox.assertion.fail");
        }
    }
    // Pins the size of the table, so adding or removing a property key means changing this number
    // too.
    EXPECT_EQ(kPropertyValueTypes.size(), 23u);
    for (const auto& key : kKnownNodeKeys)
        EXPECT_TRUE(kPropertyValueTypes.contains(key)) << key;
}
