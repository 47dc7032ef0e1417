// Content paths that are answered without the service: known paths, refusals, and cacheContent's
// walk of the tree.

#include "RepresentationFixture.h"
#include "element/ElementImpl.h"
#include "manager/ObjectFactory.h"

#include <mutex>
#include <orvexLumoLib/AsyncRequestContext.h>

using namespace reptest;

namespace {

// Asks for content paths with no library process running, so an answer can only be a known path, a
// refusal or the error of a missing session. The helpers build representations that differ in
// path, address, kind and whether the service knows them, and those properties decide the outcome.
// Each request also hands out a context, which must be completed once the answer is there, whether
// it succeeded or not. cacheContent gathers such answers for a whole tree into one shared map.
class ContentPathTest : public ::testing::Test {
protected:
    std::shared_ptr<SharedData> sharedData = makeSharedData();

    // The parameter known is negated for the constructor, whose last argument says the opposite.
    std::shared_ptr<RepresentationImpl> make(const std::string& id, const std::string& path,
                                             const std::string& url, bool fileBased, bool externalLink,
                                             bool known) {
        return std::make_shared<RepresentationImpl>(sharedData, id, "image/png", path, url, fileBased,
                                                    externalLink, false, 0, 0, orvexLumoLib::kInvalid,
                                                    !known);
    }
    std::shared_ptr<RepresentationImpl> file(const std::string& id, const std::string& path) {
        return make(id, path, "", true, false, false);
    }
    std::shared_ptr<RepresentationImpl> composite(const std::string& id) {
        return make(id, "", "", false, false, false);
    }
    // A composite known to the service, which therefore cannot take addChild: its children come from a
    // record, filed as a record would file them.
    void fileChild(const std::shared_ptr<RepresentationImpl>& parent,
                   const std::shared_ptr<RepresentationImpl>& child) {
        // The map and the list are filled together by hand, since addChild is not there to keep
        // them in step.
        parent->childrenById[child->storedId] = child;
        parent->childList.push_back(child);
    }
};

TEST_F(ContentPathTest, AKnownPathIsAnsweredAtOnceThroughFutureAndCallback) {
    // No such file is created, so the answer is the remembered path itself and does not depend on
    // the disk.
    auto representation = file("local-1", "/in/hand.png");
    const PathAnswers answers = askContentPath(*representation);
    EXPECT_EQ(answers.fromFuture.value(), "/in/hand.png");
    EXPECT_EQ(answers.fromCallback.value(), "/in/hand.png");
    // Stops the test before a missing context is dereferenced.
    ASSERT_TRUE(answers.context);
    EXPECT_EQ(answers.context->state(), orvexLumoLib::kCompleted);
    // Without a context out-pointer or callback, too.
    auto plain = representation->contentPath();
    EXPECT_EQ(waitFor(plain).value(), "/in/hand.png");
}

TEST_F(ContentPathTest, RefusalsBeforeAnyRequest) {
    auto deleted = file("local-d", "/known/path.png");
    // The path is known, so an answer would be at hand; the deletion must be checked before it.
    deleted->deleted = true;
    auto address = make("local-a", "", "https://h/a.png", true, false, false);
    auto compositeKnown = make("r-c", "", "", false, false, true);
    auto unattached = make("r-u", "", "https://h/a.png", true, false, true);
    auto element = std::make_shared<ElementImpl>(sharedData, "e-1", "E", "t", 1, 1, false, false);
    auto noLibrary = make("r-n", "", "", true, false, true);
    // The element never gets a library as parent. This takes the request one step further than
    // unattached, which has no element at all.
    onMain(sharedData, [&] { element->_attachRepresentation(noLibrary, orvexLumoLib::kPrimary); });

    struct Case {
        const char* what;
        std::shared_ptr<RepresentationImpl> representation;
        int32_t code;
    };
    const Case cases[] = {
        {"deleted, though its path is known", deleted, kErrorComponentDeleted},
        {"an address the service does not know yet", address, kErrorLogicalError},
        {"a composite has no content", compositeKnown, kErrorLogicalError},
        {"known but in no element", unattached, kErrorLogicalError},
        {"in an element without a library", noLibrary, kErrorLogicalError},
    };
    for (const Case& c : cases) {
        std::shared_ptr<orvexLumoLib::AsyncRequestContext> context;
        auto future = c.representation->contentPath(&context);
        EXPECT_EQ(codeOf(waitFor(future)), c.code) << c.what;
        // A refusal must complete the context as well, or a caller watching it would wait forever.
        EXPECT_EQ(context->state(), orvexLumoLib::kCompleted) << c.what;
    }

    sharedData->shut = true;
    // Its path is known too, so the shut check must come before the shortcut. The representation
    // is a temporary that the test drops at the end of this statement, yet the future must still
    // deliver.
    auto shut = file("local-s", "/known/path.png")->contentPath();
    EXPECT_EQ(codeOf(waitFor(shut)), kErrorManagerShut);
}

TEST_F(ContentPathTest, WithoutASessionTheFieldsErrorIsTheAnswer) {
    auto library = factoryCreateLibrary(sharedData, "lib-1", "L", 1, 1, orvexLumoLib::Library::kNotShared,
                                        false, false, false);
    auto element = std::make_shared<ElementImpl>(sharedData, "e-1", "E", "t", 1, 1, false, false);
    auto representation = make("r-1", "", "", true, false, true);
    // With a library, an element and a representation known to the service, the refusals of the
    // previous test no longer apply, and the missing session is what remains. The links are set on
    // the main queue.
    onMain(sharedData, [&] {
        element->_setParent(library);
        element->_attachRepresentation(representation, orvexLumoLib::kPrimary);
    });
    std::shared_ptr<orvexLumoLib::AsyncRequestContext> context;
    auto future = representation->contentPath(&context);
    EXPECT_EQ(codeOf(waitFor(future)), kErrorObjectNotInitializedBeforeUse);
    EXPECT_EQ(context->state(), orvexLumoLib::kCompleted);
    EXPECT_FALSE(representation->hasLocalPath());
}

TEST_F(ContentPathTest, CacheContentWalksDescendantsWithContent) {
    auto top = composite("local-top");
    auto picture = file("local-b", "/b.png");
    auto inner = composite("local-a");
    auto grandchild = file("local-g", "/g.png");
    // Has an address but no path and is unknown to the service, so its own request fails. It must
    // neither stop the walk nor be left out of the map.
    auto failing = make("local-x", "", "https://h/x", true, false, false);
    inner->addChild(grandchild);
    inner->addChild(failing);
    top->addChild(picture);
    top->addChild(inner);

    std::shared_ptr<orvexLumoLib::AsyncRequestContext> context;
    std::promise<std::shared_ptr<orvexLumoLib::ContentPathMap>> called;
    auto future = top->cacheContent(&context, [&](const std::shared_ptr<orvexLumoLib::ContentPathMap>& map) {
        // The callback has to arrive on the callback queue, not on the queue that did the work.
        EXPECT_EQ(currentTaskQueueId, kCallbackTaskQueueId);
        called.set_value(map);
    });
    ASSERT_TRUE(isReady(future));
    const auto paths = future.get();
    // Of the five representations, picture, grandchild and failing have content to ask for; the
    // composites top and inner get no entry.
    ASSERT_EQ(paths->size(), 3u);
    EXPECT_FALSE(paths->contains(top));
    EXPECT_FALSE(paths->contains(inner));
    EXPECT_EQ(paths->at(picture).value(), "/b.png");
    EXPECT_EQ(paths->at(grandchild).value(), "/g.png");
    EXPECT_EQ(codeOf(paths->at(failing)), kErrorLogicalError);
    auto fromCallback = called.get_future();
    ASSERT_TRUE(isReady(fromCallback));
    // Pointer equality: the future and the callback share one map, so a change made through one
    // would be seen through the other.
    EXPECT_EQ(fromCallback.get(), paths);
    EXPECT_EQ(context->state(), orvexLumoLib::kCompleted);

    // A representation with content of its own comes first; its children follow.
    auto own = make("local-o", "/o.png", "", false, true, false);
    fileChild(own, file("local-c", "/c.png"));
    auto linkAndChild = own->cacheContent();
    ASSERT_TRUE(isReady(linkAndChild));
    EXPECT_EQ(linkAndChild.get()->size(), 2u);
}

TEST_F(ContentPathTest, CacheContentWithNothingToAskAnswersAnEmptyMap) {
    auto empty = composite("local-e");
    // There is a descendant, but neither object has content, so no single answer will arrive to
    // finish the request.
    empty->addChild(composite("local-f"));
    std::promise<std::shared_ptr<orvexLumoLib::ContentPathMap>> called;
    std::shared_ptr<orvexLumoLib::AsyncRequestContext> context;
    auto future = empty->cacheContent(&context, [&](const auto& map) { called.set_value(map); });
    ASSERT_TRUE(isReady(future));
    const auto paths = future.get();
    // The map exists and is empty, so a caller can use it without a null check. The future, the
    // callback and the context must still be completed.
    EXPECT_TRUE(paths->empty());
    auto fromCallback = called.get_future();
    ASSERT_TRUE(isReady(fromCallback));
    EXPECT_EQ(fromCallback.get(), paths);
    EXPECT_EQ(context->state(), orvexLumoLib::kCompleted);
}

} // namespace
