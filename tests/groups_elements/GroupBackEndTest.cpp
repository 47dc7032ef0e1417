// A group's requests to the service: the validated factory, the creation body to the byte, rename and
// reorder with their paths, bodies and answers, inside and outside a change batch, and setOrder.

#include "Fixture.h"

namespace getest {
namespace {

class GroupBackEndTest : public GroupsElementsTest {};

TEST_F(GroupBackEndTest, TheFactoryChecksNameOrderAndClassifierInThatOrder) {
    struct Case {
        const char* name;
        const char* order;
        const char* classifier;
        const char* message;
    };
    // The first two rows also carry a null order, so getting the name's message shows that the
    // name is checked before it. A null classifier is no error, as the group made below shows,
    // while a blank one is refused. Form feed and vertical tab count as blanks.
    for (const Case& test : {Case{nullptr, nullptr, nullptr, "name can't be null"},
                             Case{" \f", nullptr, nullptr, "name can't be empty"},
                             Case{"Shelf", nullptr, nullptr, "order can't be null"},
                             Case{"Shelf", "\v", nullptr, "order can't be empty"},
                             Case{"Shelf", "m", "  ", "classifier can't be empty"}}) {
        auto result = GroupImpl::create(sharedData, test.name, test.order, test.classifier);
        EXPECT_EQ(codeOf(result), kErrorInvalidArgument);
        EXPECT_EQ(messageOf(result), test.message);
    }
    auto made = GroupImpl::create(sharedData, " Shelf ", " m ", nullptr);
    ASSERT_TRUE(made.isValid());
    auto group = made.value();
    // A group the service doesn't know yet has a stored id that starts with "local-", while id()
    // stays empty, so the local id isn't shown as one of the service.
    EXPECT_EQ(group->_storedId().rfind("local-", 0), 0u);
    EXPECT_EQ(group->id(), "");
    EXPECT_EQ(group->name(), "Shelf");
    EXPECT_EQ(group->order(), "m");
    EXPECT_EQ(group->classifier(), "$default");
    EXPECT_EQ(group->createdDate(), group->modifiedDate());
    EXPECT_FALSE(group->readOnly);
    EXPECT_EQ(onMain([&] { return group->parentGroupId; }), "");
}

TEST_F(GroupBackEndTest, TheCreationBodyEscapesEveryTextAndNamesTheParentLast) {
    auto group = std::make_shared<GroupImpl>(sharedData, "local-1", "Say \"hi\"\n", "m", "$default", 1, 1,
                                             false, true, "");
    // In the raw literal \n is a backslash and an n, the JSON escape, while the name passed in
    // holds a real line break. An empty parent drops parent_id from the body altogether.
    EXPECT_EQ(group->toJson(), R"({"name":"Say \"hi\"\n","order":"m","classifier":"$default"})");
    auto child =
        std::make_shared<GroupImpl>(sharedData, "local-2", "C", "b\"", "k\\", 1, 1, false, true, "$0.id");
    // The parent "$0.id" is written as given, and the quote and the backslash in the other texts
    // gain one backslash each.
    EXPECT_EQ(child->toJson(), R"({"name":"C","order":"b\"","classifier":"k\\","parent_id":"$0.id"})");
}

TEST_F(GroupBackEndTest, RenameOutsideABatchTakesTheServicesNameAndDate) {
    auto group = addGroup("g/1", "m");
    auto first = group->setName(" Tree \"x\" ");
    // setName hands its work to the queues, so the request can be looked at once they have
    // drained.
    settle();
    ASSERT_EQ(queue->count(), 1u);
    auto request = queue->at(0);
    EXPECT_EQ(request->method(), HTTPMethod::Put);
    EXPECT_EQ(request->path(), "/groups/g%2F1") << "the id is one path segment";
    // The outer blanks of the name are trimmed before sending; the inner quotes stay and are
    // escaped.
    EXPECT_EQ(request->body(), R"({"name":"Tree \"x\""})");
    EXPECT_EQ(group->name(), "Group g/1") << "nothing changes before the answer";
    queue->answer(0, answerOf(R"({"id":"g/1","modified_date":900})"));
    EXPECT_TRUE(await(std::move(first)).isValid());
    EXPECT_EQ(group->name(), "Tree \"x\"") << "an answer without a name keeps the name sent";
    EXPECT_EQ(group->modifiedDate(), 900);

    struct Case {
        RapidJsonOrError answer;
        int32_t code;
        const char* message;
    };
    // Three answers that must leave the name alone: one without a date, one with a negative date
    // and a failed request. The first two end as kErrorLogicalError although the service did
    // answer; the third passes its own code on, and its message isn't compared.
    const Case cases[] = {
        {answerOf(R"({"name":"N"})"), kErrorLogicalError, "could not find the required key'modified_date'"},
        {answerOf(R"({"name":"N","modified_date":-5})"), kErrorLogicalError,
         "expected Uint64 value for key 'modified_date'"},
        {failedAnswer(kErrorNoLibraryAccess), kErrorNoLibraryAccess, nullptr},
    };
    for (const auto& test : cases) {
        auto future = group->setName("Other");
        settle();
        // Answered requests stay in the list, so the newest one is last: index 1, 2 and 3 in the
        // three rounds, after the first rename took index 0.
        queue->answer(queue->count() - 1, test.answer);
        auto result = await(std::move(future));
        EXPECT_EQ(codeOf(result), test.code);
        if (test.message) {
            EXPECT_EQ(messageOf(result), test.message);
        }
    }
    EXPECT_EQ(group->name(), "Tree \"x\"");
}

TEST_F(GroupBackEndTest, RenameAndReorderInsideABatchAreTakenAtOnceAndUndoneWhenTheirAnswerFails) {
    auto group = addGroup("g1", "m");
    // With a batch open, the futures below become valid before any request is answered, so the
    // test awaits them first and answers later.
    library->batching = true;
    Heard<bool> renamed;
    EXPECT_TRUE(await(group->setName("New", renamed.callback())).isValid());
    EXPECT_EQ(group->name(), "New");
    // No answer has brought a new date yet, so the old one stays while the name is already new.
    EXPECT_EQ(group->modifiedDate(), 100);
    EXPECT_TRUE(renamed.awaited().isValid());
    EXPECT_TRUE(await(group->setOrder("q", {})).isValid());
    EXPECT_EQ(group->order(), "q");
    // Both requests are recorded though both calls have already succeeded; their answers decide
    // whether the changes stay.
    ASSERT_EQ(queue->count(), 2u);
    EXPECT_EQ(queue->at(1)->body(), R"({"order":"q"})");

    // Each failed answer puts back the property its own request changed: the name returns to
    // "Group g1" and the order to "m". Both futures have been taken by then, so the test looks for
    // the undoing in the group itself.
    queue->answer(0, failedAnswer(kErrorChangesDiscarded));
    queue->answer(1, failedAnswer(kErrorChangesDiscarded));
    settle();
    EXPECT_EQ(group->name(), "Group g1");
    EXPECT_EQ(group->order(), "m");

    // A batch answer that holds the entry's record changes nothing.
    EXPECT_TRUE(await(group->setName("Kept", {})).isValid());
    // The answer lacks modified_date, which fails a rename outside a batch but is accepted here.
    queue->answer(2, answerOf(R"({"id":"g1"})"));
    settle();
    EXPECT_EQ(group->name(), "Kept");
}

TEST_F(GroupBackEndTest, SetOrderSendsACheckedKeyAndTakesTheRecordTheServiceAnswers) {
    auto group = addGroup("g1", "m");
    struct Case {
        const char* order;
        const char* message;
    };
    // "Bad" isn't blank, so it passes the check for empty text and fails as an order key because
    // of its capital letter. Messages are compared to the letter, so changing one in the code
    // means changing it here.
    for (const Case& test : {Case{nullptr, "order can't be null"}, Case{" \t ", "order cant' be empty"},
                             Case{"Bad", "Argument supplied are invalid"}}) {
        Heard<bool> heard;
        auto result = await(group->setOrder(test.order, heard.callback()));
        EXPECT_EQ(codeOf(result), kErrorInvalidArgument);
        EXPECT_EQ(messageOf(result), test.message);
        // The callback must hear the same error as the future, even though no request was made.
        EXPECT_EQ(codeOf(heard.awaited()), kErrorInvalidArgument);
    }
    EXPECT_EQ(queue->count(), 0u);

    Heard<bool> heard;
    auto future = group->setOrder(" q ", heard.callback());
    settle();
    ASSERT_EQ(queue->count(), 1u);
    EXPECT_EQ(queue->at(0)->path(), "/groups/g1");
    EXPECT_EQ(queue->at(0)->body(), R"({"order":"q"})");
    EXPECT_EQ(group->order(), "m");
    // A reorder takes over the whole record from the answer, not just the key: the name becomes
    // "Renamed" although the request carried nothing but the order.
    queue->answer(0, answerOf(R"({"id":"g1","name":"Renamed","order":"q","classifier":"$default",)"
                              R"("created_date":100,"modified_date":300})"));
    EXPECT_TRUE(await(std::move(future)).isValid());
    EXPECT_EQ(group->order(), "q");
    EXPECT_EQ(group->name(), "Renamed");
    EXPECT_EQ(heard.awaited().isValid(), true);
    EXPECT_EQ(heard.queue(), kCallbackTaskQueueId);

    // A record without an id can't be read, so the call fails and the order keeps the "q" of the
    // previous answer.
    auto unreadable = group->setOrder("r", {});
    settle();
    queue->answer(1, answerOf(R"({"name":"no id"})"));
    EXPECT_EQ(codeOf(await(std::move(unreadable))), kErrorJsonParseFailed);
    EXPECT_EQ(group->order(), "q");

    // The read-only check comes before anything is queued: the count stays at the two requests
    // made above.
    group->readOnly = true;
    EXPECT_EQ(codeOf(await(group->setOrder("s", {}))), kErrorReadOnly);
    EXPECT_EQ(queue->count(), 2u);
}

TEST_F(GroupBackEndTest, AGroupThatLeftItsLibrarySendsNothingAndHearsCode3FromTheCallbackQueue) {
    // Built directly instead of through addGroup, so the group has no library above it through
    // which a request could go out.
    auto group = std::make_shared<GroupImpl>(sharedData, "g1", "G", "m", "$default", 1, 1, false, false, "");
    Heard<std::pair<std::string, int64_t>> renamed;
    Heard<std::shared_ptr<GroupInternal>> reordered;
    // These methods are called past setName and setOrder, so the test itself puts them on the main
    // queue.
    onMain([&] {
        group->updateNameAtBackEnd("New", renamed.callback());
        group->updateOrderAtBackEnd("q", reordered.callback());
    });
    EXPECT_EQ(codeOf(renamed.awaited()), kErrorComponentDeleted);
    EXPECT_EQ(renamed.queue(), kCallbackTaskQueueId);
    EXPECT_EQ(codeOf(reordered.awaited()), kErrorComponentDeleted);
    EXPECT_EQ(reordered.queue(), kCallbackTaskQueueId);
    EXPECT_EQ(queue->count(), 0u);
}

TEST_F(GroupBackEndTest, AGroupsNewOrderPlacesItAmongItsSiblings) {
    auto parent = addGroup("p", "m");
    auto first = addGroup("a", "b", "p");
    auto second = addGroup("c", "d", "p");
    // Lists the parent anew on each call, so a sorted list kept from before the last key change
    // would show up as a wrong order.
    auto children = [&] {
        std::vector<std::string> ids;
        auto listed = await(parent->orderedNodes());
        EXPECT_TRUE(listed.isValid()) << messageOf(listed);
        for (const auto& node : listed.isValid() ? listed.value() : OrderedNodeList{}) {
            ids.push_back(node->asGroup()->sharedSelf()->_storedId());
        }
        return ids;
    };
    ASSERT_EQ(children(), (std::vector<std::string>{"a", "c"}));

    // The group "a" goes from "b" to "f" and so falls behind "c", whose key is "d". In the batch
    // below "c" gets "g" and is last again, until the failed answer restores "d" and puts it
    // first.
    auto future = first->setOrder("f", {});
    settle();
    queue->answer(0,
                  answerOf(R"({"id":"a","name":"A","order":"f","classifier":"$default","parent_id":"p"})"));
    ASSERT_TRUE(await(std::move(future)).isValid());
    EXPECT_EQ(children(), (std::vector<std::string>{"c", "a"}));

    library->batching = true;
    ASSERT_TRUE(await(second->setOrder("g", {})).isValid());
    EXPECT_EQ(children(), (std::vector<std::string>{"a", "c"}));
    // Index 1 is the reorder of the second group; index 0 was answered above.
    queue->answer(1, failedAnswer(kErrorChangesDiscarded));
    settle();
    EXPECT_EQ(children(), (std::vector<std::string>{"c", "a"})) << "the key put back counts again";
}

} // namespace
} // namespace getest
