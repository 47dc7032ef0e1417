// Content paths and caching asked of the stand-in library process.

#include "ServiceFixture.h"

#include <orvexLumoLib/AsyncRequestContext.h>

using namespace reptest;

namespace {

class ContentPathServiceTest : public ServiceTest {
protected:
    // The relationship is left out when null, which is the form used for children nested in
    // another representation; those placed directly in an element name one.
    std::string fileRepresentation(const std::string& name, const std::string& content,
                                   const char* relationship = nullptr) {
        std::string text =
            R"({"type":"image/png","source":{"path":")" + writeContent(name, content) + R"("})";
        if (relationship) {
            text += R"(,"relationship":")" + std::string(relationship) + "\"";
        }
        return text + "}";
    }
};

TEST_F(ContentPathServiceTest, TheServiceIsAskedOnceAndItsPathKept) {
    auto element = createElement("[" + fileRepresentation("logo.png", "logo bytes", "primary") + "]");
    ASSERT_TRUE(element);
    auto representation = primaryOf(element);
    ASSERT_TRUE(representation);
    // Makes sure the path is not known beforehand, so the answer that follows has to come from the
    // service.
    ASSERT_FALSE(representation->hasLocalPath());

    const PathAnswers answers = askContentPath(*representation);
    const auto& result = answers.fromFuture;
    ASSERT_EQ(codeOf(result), 0) << messageOf(result);
    EXPECT_EQ(lumo::test::readFile(std::filesystem::u8path(result.value())), "logo bytes");
    EXPECT_TRUE(representation->hasLocalPath());
    EXPECT_EQ(answers.context->state(), orvexLumoLib::kCompleted);
    EXPECT_EQ(answers.fromCallback.value(), result.value());

    // The path is remembered: the next answer needs no service.
    process.reset();
    auto again = representation->contentPath();
    EXPECT_EQ(waitFor(again).value(), result.value());
}

TEST_F(ContentPathServiceTest, AFailedAnswerIsReportedAndForgetsThePath) {
    auto element = createElement("[" + fileRepresentation("a.png", "a", "primary") + "]");
    ASSERT_TRUE(element);
    auto representation = primaryOf(element);
    struct Case {
        const char* rule;
        int32_t code;
    };
    // The two 403 rows differ only in the body: with a userId the user lacks access to the
    // library, without one nobody is logged in. The later rows answer 200, so there the content of
    // the answer causes the failure and not the status.
    const Case cases[] = {
        {R"({"action":"status","status":503})", kErrorBackEndUnreachable},
        {R"({"action":"status","status":403,"body":{"userId":"u1"}})", kErrorNoLibraryAccess},
        {R"({"action":"status","status":403})", kErrorNoLoggedInUser},
        {R"({"action":"status","status":500})", kErrorUnexpectedHTTPResponse},
        {R"({"action":"malformed"})", kErrorLogicalError},
        // Every attempt, since a session may try a dropped exchange again.
        {R"({"action":"drop","count":0})", kErrorHTTPConnectionError},
        // What the service answers must be a path the caller may open.
        {R"({"action":"status","status":200,"body":{}})", kErrorUnexpectedHTTPResponse},
        {R"({"action":"status","status":200,"body":{"path":""}})", kErrorUnexpectedHTTPResponse},
        {R"({"action":"status","status":200,"body":{"path":"relative/a.png"}})",
         kErrorUnexpectedHTTPResponse},
        {R"({"action":"status","status":200,"body":{"path":"/data/../../etc/passwd"}})",
         kErrorUnexpectedHTTPResponse},
        {R"({"action":"status","status":200,"body":{"path":"\\\\server\\share\\a.png"}})",
         kErrorUnexpectedHTTPResponse},
    };
    for (const Case& c : cases) {
        // Each case starts from a known path, which the failure forgets.
        auto known = representation->contentPath();
        ASSERT_EQ(codeOf(waitFor(known)), 0) << c.rule;
        // A remembered path would be answered without a request, and the scripted fault would
        // never be met.
        onMain(sharedData, [&] { representation->_setPath(""); });
        // Scripted after the successful request above, which would otherwise use up the rule meant
        // for the next one.
        scriptNext(c.rule);
        auto future = representation->contentPath();
        EXPECT_EQ(codeOf(waitFor(future)), c.code) << c.rule;
        EXPECT_FALSE(representation->hasLocalPath()) << c.rule;
        // A rule that applies to each attempt would still be active in the next round and break
        // its opening request, which must succeed.
        EXPECT_EQ(send("DELETE", "/_test/faults").status, 200);
    }
}

TEST_F(ContentPathServiceTest, AnIdTheServiceDoesNotKnowIsNotFound) {
    auto element = createElement("[" + fileRepresentation("a.png", "a", "primary") + "]");
    ASSERT_TRUE(element);
    // Ids are one path segment each: the characters of a path do not reach another resource.
    auto stranger =
        std::make_shared<RepresentationImpl>(sharedData, "../../../libraries", "image/png", "", "", true,
                                             false, false, 0, 0, orvexLumoLib::kInvalid, false);
    // Without an element the request would be refused locally with kErrorLogicalError. Attached,
    // the odd id really travels to the service, and the error comes from its answer.
    onMain(sharedData, [&] { element->_attachRepresentation(stranger, orvexLumoLib::kRendition); });
    auto future = stranger->contentPath();
    EXPECT_EQ(codeOf(waitFor(future)), kErrorUnexpectedHTTPResponse);
}

TEST_F(ContentPathServiceTest, ALocalCopyTakesTheServicesFile) {
    auto element = createElement("[" + fileRepresentation("stored.png", "stored bytes", "primary") + "]");
    ASSERT_TRUE(element);
    // The representation has no local path yet, so the copy first needs the service's path and
    // then duplicates that file.
    auto copy = primaryOf(element)->makeLocalCopy(false);
    ASSERT_EQ(codeOf(copy), 0) << messageOf(copy);
    const auto copied = implOf(copy.value());
    EXPECT_EQ(lumo::test::readFile(std::filesystem::u8path(copied->localPath)), "stored bytes");
    EXPECT_TRUE(copied->moveFile);
    // The copy is a file of its own that the fixture does not track, so the test removes it.
    std::filesystem::remove(std::filesystem::u8path(copied->localPath));
}

TEST_F(ContentPathServiceTest, CacheContentAsksForEveryDescendantWithContent) {
    // Four representations are nested here, but the two composites have no content, so two paths
    // are expected. two.png lies two levels down and is reached only by a walk through the whole
    // tree.
    auto element =
        createElement(R"([{"type":"application/vnd.pack","relationship":"primary","children":[)" +
                      fileRepresentation("one.png", "one") + R"(,{"type":"application/json","children":[)" +
                      fileRepresentation("two.png", "two") + "]}]}]");
    ASSERT_TRUE(element);
    auto top = primaryOf(element);
    ASSERT_TRUE(top);

    std::shared_ptr<orvexLumoLib::AsyncRequestContext> context;
    auto future = top->cacheContent(&context);
    // Checked before get(), which would block without limit if the answer never came.
    ASSERT_TRUE(isReady(future));
    const auto paths = future.get();
    ASSERT_EQ(paths->size(), 2u);
    // The contents are gathered in a set so that the comparison does not depend on the order of
    // the map.
    std::set<std::string> contents;
    for (const auto& [representation, result] : *paths) {
        ASSERT_EQ(codeOf(result), 0) << messageOf(result);
        contents.insert(lumo::test::readFile(std::filesystem::u8path(result.value())));
        EXPECT_TRUE(representation->hasLocalPath());
    }
    EXPECT_EQ(contents, (std::set<std::string>{"one", "two"}));
    EXPECT_EQ(context->state(), orvexLumoLib::kCompleted);
}

} // namespace
