// A representation's custom data: checks, trimming and the states that refuse a change.

#include "RepresentationFixture.h"
#include "element/ElementImpl.h"

using namespace reptest;

namespace {

// Google Test builds a new fixture object for each test, so attaching, detaching or shutting down
// in one test can't leak into the next. The representation starts out file-based, attached to no
// element and without a relationship, a state in which custom data may still be changed.
class CustomDataTest : public ::testing::Test {
protected:
    std::shared_ptr<SharedData> sharedData = makeSharedData();
    std::shared_ptr<RepresentationImpl> representation =
        std::make_shared<RepresentationImpl>(sharedData, "local-1", "image/png", "/a.png", "", true, false,
                                             false, 0, 0, orvexLumoLib::kInvalid, true);

    // Gives the description of the ErrorPtr that the work throws. An exception of another type
    // passes through and fails the test. Work that throws nothing yields a text of its own, so a
    // missing refusal shows up as a mismatch with the expected message.
    static std::string thrownMessage(const std::function<void()>& work) {
        try {
            work();
        } catch (const ErrorPtr& error) {
            return error->description();
        }
        return "(nothing thrown)";
    }
};

TEST_F(CustomDataTest, KeyPartsAreCheckedNamespaceFirst) {
    const auto value = json("1");
    struct Case {
        const char* keyNamespace;
        const char* keyName;
        const char* message;
    };
    // The first row breaks both parts at once and expects the namespace's text, which fixes the
    // order of the checks. The blank rows use tab, form feed and vertical tab, so trimming has to
    // cover more than spaces. Texts are compared exactly.
    const Case cases[] = {
        {nullptr, nullptr, "keyNamespace can't be null"},
        {" \t", "name", "keyNamespace cant' be empty"},
        {"ns", nullptr, "keyName can't be null"},
        {"ns", "\f\v", "keyName cant' be empty"},
    };
    for (const Case& c : cases) {
        // The call is made once for the code and again for the text, so a refusal has to be
        // repeatable. The emptiness check after the loop shows that none of these calls stored
        // anything.
        EXPECT_EQ(thrownCode([&] { representation->setCustomData(c.keyNamespace, c.keyName, value); }),
                  kErrorInvalidArgument);
        EXPECT_EQ(thrownMessage([&] { representation->setCustomData(c.keyNamespace, c.keyName, value); }),
                  c.message);
    }
    EXPECT_TRUE(representation->allCustomData().empty());
    // Reading is more lenient than writing: null key parts give an invalid value instead of an
    // exception.
    EXPECT_FALSE(representation->customData(nullptr, nullptr).isValid());
}

TEST_F(CustomDataTest, StoredAndFoundUnderTheTrimmedKey) {
    representation->setCustomData(" ns ", "\tname\n", json(R"({"a":1})"));
    // A '#' also joins namespace and name in the stored map, yet a name may contain one:
    // "other#part" comes back whole below.
    representation->setCustomData("ns", "other#part", json("true"));
    EXPECT_EQ(representation->customData("ns", "name").value(), json(R"({"a":1})"));
    EXPECT_EQ(representation->customData("  ns", "name ").value(), json(R"({"a":1})"));
    EXPECT_FALSE(representation->customData("ns", "missing").isValid());

    const auto entries = representation->allCustomData();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].keyNamespace, "ns");
    EXPECT_EQ(entries[0].keyName, "name");
    EXPECT_EQ(entries[1].keyName, "other#part");

    // Setting an existing key again replaces its value.
    representation->setCustomData("ns", "name", json("2"));
    EXPECT_EQ(representation->customData("ns", "name").value(), json("2"));
}

TEST_F(CustomDataTest, RefusedOnceAttachedDeletedOrShut) {
    representation->setCustomData("ns", "k", json("1"));
    auto element = std::make_shared<ElementImpl>(sharedData, "e-1", "E", "t", 1, 1, false, false);
    onMain(sharedData, [&] { element->_attachRepresentation(representation, orvexLumoLib::kPrimary); });
    EXPECT_EQ(thrownCode([&] { representation->setCustomData("ns", "k", json("2")); }),
              kErrorRepresentationImmutable);
    EXPECT_EQ(representation->customData("ns", "k").value(), json("1"));
    // Reading still answers for attached and deleted representations alike.
    onMain(sharedData, [&] { representation->_detach(true, false); });
    // The representation was immutable a moment ago and now counts as deleted, so the reported
    // code changes with its state.
    EXPECT_EQ(thrownCode([&] { representation->setCustomData("ns", "k", json("2")); }),
              kErrorComponentDeleted);
    EXPECT_EQ(representation->customData("ns", "k").value(), json("1"));
    // The representation is still deleted here, yet the shut code is reported: that check comes
    // before the one for deletion.
    sharedData->shut = true;
    EXPECT_EQ(thrownCode([&] { representation->setCustomData("ns", "k", json("2")); }), kErrorManagerShut);
}

} // namespace
