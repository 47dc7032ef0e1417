// The tree node shared by libraries, groups and elements: its state when made, its usability check,
// changing its id inside its library, the hooks a node does not implement, and result delivery.

#include "../sdk_settings/SettingsTestSupport.h"
#include "../support/ManualQueue.h"
#include "../support/Signal.h"
#include "element/ElementInternal.h"
#include "library/LibraryInternal.h"
#include "manager/ObjectFactory.h"
#include "manager/SharedData.h"
#include "manager/TNode.h"

#include <OrvexMox/TaskQueue.h>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <orvexLumoLib/Error.h>
#include <string>

using namespace _orvexLumoLib;
using orvexLumoLib::ValueOrError;

namespace {

// A node with nothing of its own, so that the template's own bodies answer.
class ProbeNode final : public TNode<LibraryInternal, ProbeNode, ProbeNode>,
                        public std::enable_shared_from_this<ProbeNode> {
public:
    using TNode::TNode;
    // shared_from_this needs a node that a shared_ptr already owns, so a ProbeNode must be made
    // through probe() or make_shared and never on the stack.
    std::shared_ptr<const ProbeNode> _sharedSelf() const override { return shared_from_this(); }
    std::shared_ptr<ProbeNode> _sharedSelf() override { return shared_from_this(); }
    bool _isBatchingChanges() const override { return false; }
};

// The two times differ, so a constructor that mixed up created and modified would be noticed.
// madeLocally is the opposite of knownAtBackEnd.
std::shared_ptr<ProbeNode> probe(const std::shared_ptr<SharedData>& sharedData, bool madeLocally = false) {
    return std::make_shared<ProbeNode>(sharedData, "n1", "name", 10, 20, false, madeLocally);
}

// A null error counts as no error, so callers can pass on a result's error without testing it
// first.
int32_t codeOf(const ErrorPtr& error) {
    return error ? error->code() : kErrorNone;
}

// Answers kErrorNone when the call returns normally. Only an ErrorPtr is caught; an exception of
// another type leaves this helper and fails the test.
int32_t codeThrownBy(const std::function<void()>& call) {
    try {
        call();
    } catch (const ErrorPtr& error) {
        return codeOf(error);
    }
    return kErrorNone;
}

struct TreeNodeTest : ::testing::Test {
    std::shared_ptr<SharedData> sharedData = std::make_shared<SharedData>();
};

TEST_F(TreeNodeTest, StartsWithTheGivenStateAndEveryFlagClear) {
    auto service = probe(sharedData, false);
    EXPECT_EQ(service->_storedId(), "n1");
    EXPECT_EQ(service->nodeName, "name");
    EXPECT_EQ(service->created, 10);
    EXPECT_EQ(service->modified, 20);
    EXPECT_TRUE(service->knownAtBackEnd);
    EXPECT_FALSE(service->childrenLoaded);
    EXPECT_FALSE(service->deleted);
    EXPECT_FALSE(service->deletedAtBackEnd);
    EXPECT_FALSE(service->managerShut);
    EXPECT_EQ(service->_parent(), nullptr);

    EXPECT_FALSE(probe(sharedData, true)->knownAtBackEnd);
}

TEST_F(TreeNodeTest, UsabilityCheckTellsShutBeforeDeleted) {
    struct Case {
        bool shut, deleted, deletedAtBackEnd, ignoreDeleted;
        int32_t expected;
    };
    // Shut outranks deleted, and ignoreDeleted lifts only the deletion check. With shut, deleted
    // and ignoreDeleted all true the answer is still kErrorManagerShut, while both deletion flags
    // with ignoreDeleted give kErrorNone.
    const Case cases[] = {
        {false, false, false, false, kErrorNone},
        {false, true, false, false, kErrorComponentDeleted},
        {false, false, true, false, kErrorComponentDeleted},
        {false, true, true, true, kErrorNone},
        {true, false, false, false, kErrorManagerShut},
        {true, false, false, true, kErrorManagerShut},
        {true, true, true, false, kErrorManagerShut},
        {true, true, false, true, kErrorManagerShut},
    };
    for (const Case& c : cases) {
        auto node = probe(sharedData);
        node->managerShut = c.shut;
        node->deleted = c.deleted;
        node->deletedAtBackEnd = c.deletedAtBackEnd;
        SCOPED_TRACE(testing::Message() << "shut " << c.shut << " deleted " << c.deleted << "/"
                                        << c.deletedAtBackEnd << " ignoreDeleted " << c.ignoreDeleted);
        EXPECT_EQ(codeThrownBy([&] { node->_ensureUsable(c.ignoreDeleted); }), c.expected);
        // The call without an argument must behave like ignoreDeleted false, so it is compared
        // only in the rows whose expected code was written for that.
        if (!c.ignoreDeleted) {
            EXPECT_EQ(codeThrownBy([&] { node->_ensureUsable(); }), c.expected);
        }
        // Either flag is enough, and neither the shut state nor ignoreDeleted changes this answer.
        EXPECT_EQ(node->_isDeleted(), c.deleted || c.deletedAtBackEnd);
    }
}

TEST_F(TreeNodeTest, RekeyingMovesOnlyAChildThatIsThere) {
    auto parent = probe(sharedData);
    auto a = probe(sharedData);
    auto b = probe(sharedData);
    parent->children = {{"a", a}, {"b", b}};

    // Moving a key onto itself has to be a no-op: storing under the new key and then erasing the
    // old one would lose the child.
    parent->rekeyChild("a", "a");
    // An unknown key must not leave an empty entry under x, which a plain map lookup with square
    // brackets would create.
    parent->rekeyChild("missing", "x");
    EXPECT_EQ(parent->children.size(), 2u);
    EXPECT_EQ(parent->children.count("x"), 0u);

    parent->rekeyChild("a", "z");
    EXPECT_EQ(parent->children.count("a"), 0u);
    EXPECT_EQ(parent->children.at("z"), a);

    // Onto a key in use: the moved child takes the entry.
    parent->rekeyChild("z", "b");
    // Before the move the map held z for a and b for b. Afterwards only b is left and it leads to
    // a, so the displaced node is no longer among the children.
    ASSERT_EQ(parent->children.size(), 1u);
    EXPECT_EQ(parent->children.at("b"), a);
}

// The element's id change moves its entry in its library, from the main queue and from another thread.
TEST_F(TreeNodeTest, NewIdRekeysTheNodeInItsLibrary) {
    auto library = factoryCreateLibrary(sharedData, "lib", "Library", 1, 2, orvexLumoLib::Library::kNotShared,
                                        false, false, false);
    auto element =
        factoryCreateElement(sharedData, "local-1", "e", "application/vnd.test", 1, 1, false, true);
    auto stranger =
        factoryCreateElement(sharedData, "local-2", "s", "application/vnd.test", 1, 1, false, true);
    // Only element is filed in the library. The stranger gets the library as its parent but no
    // entry, to show what a change of id does when there is nothing to move.
    library->children["local-1"] = element;
    element->_setParent(library);
    stranger->_setParent(library);

    // These two changes come from the test's own thread; the ones for e1 below run on the main
    // queue.
    element->_setId("$0.id");
    stranger->_setId("e9");
    testsupport::Signal done;
    sharedData->mainQueue.enqueue([&] {
        element->_setId("e1");
        // Setting the id it already has must leave the entry in place.
        element->_setId("e1");
        done.set();
    });
    // The checks read the id and the children without any guard of their own, so they must wait
    // until the task has finished with them.
    ASSERT_TRUE(done.wait());

    EXPECT_EQ(element->_storedId(), "e1");
    EXPECT_EQ(stranger->_storedId(), "e9");
    // One entry means that the older keys of element are gone and that the stranger's new id did
    // not create an entry for it.
    ASSERT_EQ(library->children.size(), 1u);
    EXPECT_EQ(library->children.at("e1"), element);

    // Without a library only the id changes.
    auto orphan = factoryCreateElement(sharedData, "local-3", "o", "application/vnd.test", 1, 1, false, true);
    orphan->_setId("e3");
    EXPECT_EQ(orphan->_storedId(), "e3");
}

TEST_F(TreeNodeTest, CustomDataReadsAPresentNullAsPresent) {
    auto node = probe(sharedData);
    node->nodeCustomData["ns#name"] = OrvexMox::JSONValue("v");
    // A default JSONValue is a JSON null, stored here under a real key.
    node->nodeCustomData["ns#null"] = OrvexMox::JSONValue();
    ASSERT_TRUE(node->_customData("ns#name"));
    EXPECT_EQ(node->_customData("ns#name")->stringValue(), "v");
    // The outer test tells whether the key exists and the value inside tells what it holds.
    // Treating a null as missing would make ns#null look the same as ns#other.
    ASSERT_TRUE(node->_customData("ns#null"));
    EXPECT_EQ(node->_customData("ns#null")->valueType(), OrvexMox::JSONValue::ValueType::Null);
    EXPECT_FALSE(node->_customData("ns#other"));
}

TEST_F(TreeNodeTest, HooksANodeDoesNotImplementAnswerOnTheCallingThread) {
    auto node = probe(sharedData);
    std::vector<int32_t> codes;
    // Generic because the hooks report different result types; all that matters here is that the
    // result is an error, and which code it has.
    auto record = [&codes](const auto& result) {
        EXPECT_TRUE(!result.isValid());
        codes.push_back(codeOf(result.error()));
    };
    node->fetchChildrenFromBackEnd(record);
    node->fetchChildFromBackEnd("c", record);
    node->addChildToBackEnd(node, record);
    node->removeChildFromBackEnd(node, true, record);
    // Renaming is answered too, so that no caller waits for an answer that never comes.
    node->updateNameAtBackEnd("new", record);
    // Nothing is waited for between the calls and this check, so five codes can be present only if
    // each hook completed before it returned.
    EXPECT_EQ(codes, std::vector<int32_t>(5, kErrorLogicalError));

    // Empty completions are allowed.
    node->fetchChildrenFromBackEnd({});
    node->updateNameAtBackEnd("new", {});

    // These hooks take no completion, so they report the same logical error by throwing it. toJson
    // has no way to fail and answers an empty string.
    EXPECT_EQ(codeThrownBy([&] { node->_updateFrom(node, true); }), kErrorLogicalError);
    EXPECT_EQ(codeThrownBy([&] { node->_differsFrom(node); }), kErrorLogicalError);
    EXPECT_EQ(node->toJson(), "");
}

TEST_F(TreeNodeTest, CustomDataHookAnswersNotImplementedFromTheBackgroundQueue) {
    // Holds its jobs until runAll is called, which lets the test look at the moment between the
    // hook's return and its answer.
    auto background = std::make_shared<testsupport::ManualQueue>();
    auto serial = OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
    auto callback = OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
    auto shared = std::make_shared<SharedData>(serial, background, callback, settingstest::hostSettings());
    auto node = probe(shared);

    std::optional<ValueOrError<bool>> answer;
    // Starts at the value for no queue, so the last check cannot pass unless the completion has
    // run and stored an id.
    uint32_t queueId = kNoTaskQueueId;
    node->omtqUpdateCustomDataAtBackEnd("ns#key", OrvexMox::JSONValue(1), false,
                                        [&](const ValueOrError<bool>& r) {
                                            answer = r;
                                            // Read inside the completion, since the question is
                                            // which queue the answer is delivered from.
                                            queueId = currentTaskQueueId;
                                        });
    EXPECT_FALSE(answer) << "answered before returning";
    EXPECT_EQ(background->runAll(), 1u);
    ASSERT_TRUE(answer);
    // This compares pointers, not codes: the answer has to carry the shared predefined error and
    // not a new one that looks alike.
    EXPECT_EQ(answer->error(), predefinedError(kErrorNotImplemented));
    EXPECT_EQ(queueId, kBackgroundTaskQueueId);
}

TEST_F(TreeNodeTest, CallbackIsQueuedBeforeThePromiseIsSet) {
    auto callbackQueue = std::make_shared<testsupport::ManualQueue>();
    auto serial = OrvexMox::TaskQueue::createSerialQueue(OrvexMox::TaskQueuePriority::Normal);
    auto shared = std::make_shared<SharedData>(serial, serial, callbackQueue, settingstest::hostSettings());
    auto node = probe(shared);

    auto promise = std::make_shared<ResultPromise<std::string>>();
    auto future = promise->get_future();
    // Starts as true, the failing value, so the test also fails if the probe is never called.
    bool readyWhenQueued = true;
    // The probe runs while the callback is being posted. Polling the future with a zero wait shows
    // whether the promise was already set by then, without blocking.
    callbackQueue->probe = [&] {
        readyWhenQueued = future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    std::string heard;
    node->notifyValue<std::string>(
        promise,
        Completion<std::string>([&](const ValueOrError<std::string>& result) { heard = result.value(); }),
        "done");
    EXPECT_FALSE(readyWhenQueued);
    // Stops the test here if the promise was not set, because get() on the next line would
    // otherwise block forever.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(future.get().value(), "done");
    EXPECT_EQ(heard, "") << "the callback runs on the callback queue, not in the call";
    EXPECT_EQ(callbackQueue->runAll(), 1u);
    EXPECT_EQ(heard, "done");

    // Without a callback only the promise is set; an error travels the same way.
    auto second = std::make_shared<ResultPromise<std::string>>();
    node->notifyError<std::string>(second, Completion<std::string>(), predefinedError(kErrorReadOnly));
    // With an empty completion no job is posted at all, so the callback queue does not have to run
    // for the error to arrive through the future.
    EXPECT_EQ(callbackQueue->pending(), 0u);
    EXPECT_EQ(codeOf(second->get_future().get().error()), kErrorReadOnly);
}

} // namespace
