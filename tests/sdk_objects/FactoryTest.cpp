// The process-wide object factory: replacing and restoring it, what the forwarding functions reach, the
// state of each object the default factory makes, and the session it makes (or does not).

#include "../support/FakeHTTPSession.h"
#include "element/ElementInternal.h"
#include "group/GroupInternal.h"
#include "http/HttpSessionInternal.h"
#include "library/LibraryInternal.h"
#include "manager/ManagerImpl.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"
#include "representation/RepresentationInternal.h"

#include <OrvexMox/HTTPSessionCommons.h>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace _orvexLumoLib;
using orvexLumoLib::Library;

namespace {

// Records which operation was asked for and answers with what the default factory makes.
class RecordingFactory final : public IFactory {
public:
    std::shared_ptr<LibraryInternal> createLibraryFromBackEndInfo(std::shared_ptr<SharedData>,
                                                                  BackEndLibraryInfo info, bool) override {
        calls.push_back("libraryFromInfo " + info.id());
        return nullptr;
    }
    std::shared_ptr<ManagerImpl> createManager() override {
        calls.push_back("manager");
        return nullptr;
    }
    std::shared_ptr<LibraryInternal> createLibrary(std::shared_ptr<SharedData> sharedData,
                                                   const std::string& id, const std::string& name,
                                                   int64_t created, int64_t modified,
                                                   Library::eCollaborationType type, bool readOnly,
                                                   bool madeLocally, bool isPublic) override {
        calls.push_back("library " + id);
        // Of the operations here, this one hands back a real object, with its arguments passed on
        // unchanged; the others answer null, so a caller may not use their results.
        return FactoryDefault::defaultInstance().createLibrary(
            std::move(sharedData), id, name, created, modified, type, readOnly, madeLocally, isPublic);
    }
    std::shared_ptr<GroupInternal> createGroup(std::shared_ptr<SharedData>, const std::string& id,
                                               const std::string&, const std::string&, const std::string&,
                                               int64_t, int64_t, bool, bool,
                                               std::string parentGroupId) override {
        // The parent id is the last argument, and the name, order key and classifier are dropped:
        // a group "G" under "P" gives "group G in P".
        calls.push_back("group " + id + " in " + parentGroupId);
        return nullptr;
    }
    std::shared_ptr<ElementInternal> createElement(std::shared_ptr<SharedData>, const std::string& id,
                                                   const std::string&, const std::string& type, int64_t,
                                                   int64_t, bool, bool) override {
        calls.push_back("element " + id + " " + type);
        return nullptr;
    }
    std::shared_ptr<RepresentationInternal>
    createRepresentation(std::shared_ptr<SharedData>, orvexLumoLib::eRepresentationRelationship,
                         const std::string& id, const std::string&, const std::string&, const std::string&,
                         bool, bool, bool, uint64_t, uint64_t, bool) override {
        calls.push_back("representation " + id);
        return nullptr;
    }
    std::shared_ptr<OrvexMox::HTTPSession>
    createHttpSession(const std::string& base, const std::string& first, const std::string& second) override {
        calls.push_back("session " + base + " " + first + " " + second);
        return nullptr;
    }

    // One entry per call, in call order. No lock guards it, so a recorder's create functions
    // belong on one thread; the threaded test below compares the recorder's address and makes
    // nothing through it.
    std::vector<std::string> calls;
};

// Puts the default factory and the data library's session factory back after each test.
struct FactoryTest : ::testing::Test {
    // Runs after the test body has ended, also when an ASSERT cut it short. By then a
    // RecordingFactory local to the test is gone, and so are the locals a session factory lambda
    // captured by reference, so neither may stay installed for the next test.
    void TearDown() override {
        resetFactory();
        OrvexMox::setHTTPSessionFactory(std::move(savedSessionFactory));
    }

    // Installing an empty session factory returns the one that was in place, which TearDown hands
    // back. The fixture is built anew for each test, so each test begins with no session factory,
    // and SessionFactoryFailuresGiveNoSession relies on that.
    OrvexMox::HTTPSessionFactory savedSessionFactory = OrvexMox::setHTTPSessionFactory({});
    std::shared_ptr<SharedData> sharedData = std::make_shared<SharedData>();
};

TEST_F(FactoryTest, ReplacedFactoryServesTheForwardingFunctionsUntilReset) {
    IFactory* defaultFactory = &FactoryDefault::defaultInstance();
    EXPECT_EQ(currentFactory(), defaultFactory);

    RecordingFactory recording;
    setFactory(&recording);
    EXPECT_EQ(currentFactory(), &recording);
    // The results are dropped because the recorder answers null for most of them. The recorded
    // arguments have values of their own, such as "G" and "P" among the group's strings, so
    // forwarding them in the wrong order would change the list below.
    factoryCreateLibrary(sharedData, "L", "n", 0, 0, Library::kNotShared, false, false, false);
    factoryCreateGroup(sharedData, "G", "n", "m", "$default", 0, 0, false, false, "P");
    factoryCreateElement(sharedData, "E", "n", "image/png", 0, 0, false, false);
    factoryCreateHttpSession("http://127.0.0.1:1", "a", "b");
    factoryCreateManager();
    factoryCreateLibraryFromBackEndInfo(sharedData, BackEndLibraryInfo(), false);
    // The whole list is compared, so a call that is missing, doubled or out of order fails too.
    // The last entry has nothing after its space because a default-made info has an empty id.
    EXPECT_EQ(recording.calls,
              (std::vector<std::string>{"library L", "group G in P", "element E image/png",
                                        "session http://127.0.0.1:1 a b", "manager", "libraryFromInfo "}));

    resetFactory();
    EXPECT_EQ(currentFactory(), defaultFactory);
    // The recorder answers null for an element, so a real object shows that the default factory
    // made it; the unchanged count of 6 shows that the recorder was not asked as well.
    EXPECT_NE(factoryCreateElement(sharedData, "E2", "n", "image/png", 0, 0, false, false), nullptr);
    EXPECT_EQ(recording.calls.size(), 6u);

    // Installing nothing is the same as resetting, so the factory is never missing.
    setFactory(&recording);
    setFactory(nullptr);
    EXPECT_EQ(currentFactory(), defaultFactory);
}

TEST_F(FactoryTest, FactoryCanBeReplacedWhileOtherThreadsReadIt) {
    RecordingFactory recording;
    // Both values cross threads without a lock, hence the atomics. The reader counts strays rather
    // than asserting, and the total is checked once it has finished.
    std::atomic<bool> stop{false};
    std::atomic<int> strays{0};
    std::thread reader([&] {
        while (!stop) {
            IFactory* factory = currentFactory();
            // Whatever the timing, a read may give the recorder or the default, but no third value
            // such as null between the two.
            if (factory != &recording && factory != &FactoryDefault::defaultInstance()) {
                ++strays;
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        setFactory(&recording);
        resetFactory();
    }
    stop = true;
    // The join must come before the locals go away, since the reader uses them by reference, and a
    // std::thread still joinable when destroyed ends the process.
    reader.join();
    EXPECT_EQ(strays, 0);
}

TEST_F(FactoryTest, ElementsKnowTheirChildrenFromTheStartAndGroupsDoNot) {
    for (bool madeLocally : {true, false}) {
        SCOPED_TRACE(madeLocally ? "made locally" : "from the service");
        auto element =
            factoryCreateElement(sharedData, "e1", "Element", "image/png", 5, 6, true, madeLocally);
        ASSERT_NE(element, nullptr);
        EXPECT_TRUE(element->childrenLoaded);
        // The factory takes madeLocally while the object keeps the opposite: true gives
        // knownAtBackEnd false.
        EXPECT_EQ(element->knownAtBackEnd, !madeLocally);
        EXPECT_EQ(element->_storedId(), "e1");
        EXPECT_EQ(element->created, 5);
        EXPECT_EQ(element->modified, 6);
        EXPECT_TRUE(element->readOnly);
        EXPECT_EQ(element->_sharedSelf(), element) << "the element reaches itself";

        auto group =
            factoryCreateGroup(sharedData, "g1", "Group", "m", "$default", 5, 6, false, madeLocally, "p1");
        ASSERT_NE(group, nullptr);
        EXPECT_FALSE(group->childrenLoaded);
        EXPECT_EQ(group->knownAtBackEnd, !madeLocally);
        EXPECT_EQ(group->_order(), "m");
        EXPECT_EQ(group->_classifier(), "$default");
        EXPECT_EQ(group->_parentIdRef(), "p1");
        EXPECT_EQ(group->_sharedSelf(), group);
    }
}

TEST_F(FactoryTest, PublicLibrariesAreSharedWithTheUserWhateverTypeIsGiven) {
    struct Case {
        Library::eCollaborationType given;
        bool isPublic;
        Library::eCollaborationType expected;
    };
    // A private library keeps the type it is given, while a public one becomes kIncoming:
    // kOutgoing with isPublic true is expected as kIncoming.
    const Case cases[] = {
        {Library::kNotShared, false, Library::kNotShared}, {Library::kOutgoing, false, Library::kOutgoing},
        {Library::kIncoming, false, Library::kIncoming},   {Library::kNotShared, true, Library::kIncoming},
        {Library::kOutgoing, true, Library::kIncoming},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "given " << int(c.given) << " public " << c.isPublic);
        auto library = factoryCreateLibrary(sharedData, "L", "Lib", 1, 2, c.given, false, false, c.isPublic);
        ASSERT_NE(library, nullptr);
        EXPECT_EQ(library->collaborationType(), c.expected);
        EXPECT_EQ(library->isPublic(), c.isPublic);
        EXPECT_FALSE(library->childrenLoaded);
        EXPECT_EQ(library->_sharedSelf(), library);
    }
}

TEST_F(FactoryTest, RepresentationIsHandedOutThroughItsOwnLink) {
    auto representation = FactoryDefault::defaultInstance().createRepresentation(
        sharedData, orvexLumoLib::kRendition, "r1", "image/png", "", "https://example.invalid/a.png", false,
        true, false, 64, 32, true);
    ASSERT_NE(representation, nullptr);
    // The pointer shares ownership with the object just made: it is the only owner left.
    EXPECT_EQ(representation.use_count(), 1);
}

TEST_F(FactoryTest, ManagerStartsUninitialisedOnOneQueue) {
    auto manager = FactoryDefault::defaultInstance().createManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->initialized);
    EXPECT_FALSE(manager->initializing);
    EXPECT_EQ(manager->localeIndex, 3u);
    const SharedData& data = manager->sharedData();
    EXPECT_EQ(data.mainQueue.queue, data.backgroundQueue.queue);
    EXPECT_EQ(data.mainQueue.queue, data.callbackQueue.queue);
    // The cast turns the ManagerImpl pointer into one to its ManagerInternal base, so both sides
    // name the same subobject.
    EXPECT_EQ(manager->sharedInternal().get(), static_cast<ManagerInternal*>(manager.get()));
    try {
        manager->checkUsable();
        // Reached when nothing was thrown; without it the test would pass unchecked in that case.
        ADD_FAILURE() << "a manager not yet initialised is usable";
    } catch (const ErrorPtr& error) {
        EXPECT_EQ(error, predefinedError(kErrorManagerNotInitialized));
    }
}

TEST_F(FactoryTest, SessionFactoryFailuresGiveNoSession) {
    FactoryDefault& factory = FactoryDefault::defaultInstance();
    // No session factory installed.
    EXPECT_EQ(factory.createHttpSession("http://127.0.0.1:1", "", "agent"), nullptr);
    // The internal variant answers null as well, not an object around a missing session.
    EXPECT_EQ(factory.createHttpSessionInternal("http://127.0.0.1:1", "", "agent"), nullptr);

    // An exception from the installed factory must not reach the caller: it too ends as a null
    // session.
    OrvexMox::setHTTPSessionFactory([](const std::string&, const std::string&,
                                       const std::string&) -> std::shared_ptr<OrvexMox::HTTPSession> {
        throw std::runtime_error("session factory failed");
    });
    EXPECT_EQ(factory.createHttpSession("http://127.0.0.1:1", "", "agent"), nullptr);

    auto made = std::make_shared<OrvexTest::FakeHTTPSession>();
    std::vector<std::string> asked;
    // Captures made and asked by reference, so it may run just while this test does; TearDown
    // replaces it.
    OrvexMox::setHTTPSessionFactory(
        [&](const std::string& base, const std::string& second, const std::string& agent) {
            asked = {base, second, agent};
            return made;
        });
    EXPECT_EQ(factory.createHttpSession("http://127.0.0.1:2", "x", "agent"), made);
    // The three strings reach the session factory unchanged and in the same order. They are
    // checked before the next call, which writes asked again.
    EXPECT_EQ(asked, (std::vector<std::string>{"http://127.0.0.1:2", "x", "agent"}));
    EXPECT_NE(factory.createHttpSessionInternal("http://127.0.0.1:2", "x", "agent"), nullptr);
}

} // namespace
