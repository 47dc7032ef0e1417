// Replacing the children of stored representations against the stand-in library process, with calls
// that overlap, on a serial background queue and on the pool: every call answers, and the element's
// set in the tree is the one the service stores.

#include "ServiceFixture.h"

#include <OrvexMox/FileSystemUtilities.h>
#include <filesystem>
#include <random>

using namespace reptest;

namespace {

using PublicList = std::vector<std::shared_ptr<Representation>>;

// The two kinds of background queue expose different mistakes. On the serial one, a job that
// blocks while waiting for a later task of the same queue never finishes; on the concurrent one,
// steps of different jobs can interleave.
std::shared_ptr<SharedData> sharedDataWith(bool serialBackground) {
    using OrvexMox::TaskQueue;
    using OrvexMox::TaskQueuePriority;
    return std::make_shared<SharedData>(TaskQueue::createSerialQueue(TaskQueuePriority::Normal),
                                        serialBackground
                                            ? TaskQueue::createSerialQueue(TaskQueuePriority::Normal)
                                            : TaskQueue::createConcurrentQueue(TaskQueuePriority::Normal),
                                        TaskQueue::createSerialQueue(TaskQueuePriority::Normal), nullptr);
}

// Each test runs once per background queue, chosen by the bool parameter.
class ChildrenServiceTest : public ServiceTest, public ::testing::WithParamInterface<bool> {
protected:
    // The base class is already built at this point and SetUp has not run yet, so whatever is made
    // from sharedData later uses these queues.
    ChildrenServiceTest() { sharedData = sharedDataWith(GetParam()); }

    // The path goes into the JSON text as it is, so it must contain no quote or backslash. The
    // content includes the name, which keeps the files of different elements distinct.
    std::string fileRepresentation(const std::string& name) {
        return R"({"type":"image/png","source":{"path":")" + writeContent(name, "bytes of " + name) +
               R"("}})";
    }
    // The element's record as the service lists it now.
    BackEndElementInfo storedRecord(const std::string& elementId) {
        // The record is fetched from the service and not taken from the element in memory, so a
        // comparison with the tree can reveal a difference between the two.
        const auto answer = send("GET", "/libraries/" + libraryId + "/elements");
        rapidjson::Document document;
        document.Parse(answer.body.c_str());
        EXPECT_TRUE(document.IsObject() && document.HasMember("elements")) << answer.body;
        for (const auto& entry : document["elements"].GetArray()) {
            auto info = BackEndElementInfo::createFromJson(entry);
            if (info.isValid() && info.value().id() == elementId) {
                return info.value();
            }
        }
        // The fatal assertion macros need a function that returns void, so the failure is recorded
        // and an empty record returned.
        ADD_FAILURE() << "the service does not list " << elementId;
        return BackEndElementInfo();
    }
};

TEST_P(ChildrenServiceTest, OverlappingCallsOnStoredRepresentationsAllAnswerAndTheServiceAgrees) {
    constexpr int kCalls = 32;
    std::vector<std::shared_ptr<ElementImpl>> elements;
    for (int i = 0; i < kCalls; ++i) {
        // A composite primary with a stored file child, which the replacement copies.
        elements.push_back(createElement(R"([{"type":"application/vnd.pack","relationship":"primary",)"
                                         R"("children":[)" +
                                         fileRepresentation("kept" + std::to_string(i) + ".png") + "]}]"));
        ASSERT_TRUE(elements.back());
    }
    std::vector<orvexLumoLib::ResultFuture<bool>> futures;
    std::vector<std::shared_ptr<RepresentationImpl>> stored;
    // All 32 replacements are started before the first answer is awaited, which is what makes them
    // overlap.
    for (const auto& element : elements) {
        auto primary = primaryOf(element);
        ASSERT_TRUE(primary);
        // Keeping the old primary alive also keeps its address from being reused, so the later
        // check that the replacement is another object means something.
        stored.push_back(primary);
        auto keptChild = primary->children().front();
        // This child has only a URL, so the kept child is the one whose file has to be copied.
        auto added =
            RepresentationImpl::createFromUrl("image/png", "https://example.com/a.png", false, 1, 1, nullptr);
        futures.push_back(primary->setChildren(PublicList{keptChild, added}));
    }
    for (int i = 0; i < kCalls; ++i) {
        auto answer = waitFor(futures[i]);
        ASSERT_EQ(codeOf(answer), 0) << i << ": " << messageOf(answer);
        EXPECT_TRUE(answer.value());
    }
    for (int i = 0; i < kCalls; ++i) {
        auto replacement = primaryOf(elements[i]);
        ASSERT_TRUE(replacement);
        EXPECT_NE(replacement, stored[i]);
        // The old primary must have let go of the element, and below the service must list exactly
        // one representation: replaced, not added next to the old one.
        EXPECT_EQ(stored[i]->element(), nullptr);
        const auto record = storedRecord(elements[i]->_storedId());
        ASSERT_EQ(record.representations().size(), 1u);
        const auto& primaryRecord = record.representations().front();
        EXPECT_EQ(primaryRecord.relationship(), "primary");
        EXPECT_EQ(replacement->id(), primaryRecord.id());
        ASSERT_EQ(primaryRecord.children().size(), 2u);
        const auto children = replacement->children();
        ASSERT_EQ(children.size(), 2u);
        for (std::size_t c = 0; c < children.size(); ++c) {
            // Ids are compared position by position, so the order of the children has to agree
            // with the service as well.
            EXPECT_EQ(children[c]->id(), primaryRecord.children()[c].id()) << i << "/" << c;
        }
    }
}

// The copy of a stored file child that a replacement makes lives only as long as the replacement's
// request: refused, or answered with a body that cannot be read, the temporary file is gone once the
// caller hears so.
TEST_P(ChildrenServiceTest, TheTemporaryCopyOfAChildIsRemovedWhateverTheOutcome) {
    // The first rule answers the PUT with a failure status, the second with a body that cannot be
    // read. In both cases the caller must get an error.
    const char* const rules[] = {
        R"({"method":"PUT","action":"status","status":500,"body":{"error":"refused"}})",
        R"({"method":"PUT","action":"malformed"})",
    };
    for (const char* rule : rules) {
        SCOPED_TRACE(rule);
        // The copy is looked for by its bytes, because its name is not known here. The random
        // number and the rule make them differ between runs and rounds, so a leftover from
        // elsewhere is not mistaken for it.
        const std::string content = "unique bytes " + std::to_string(std::random_device()()) + " " + rule;
        auto element = createElement(R"([{"type":"application/vnd.pack","relationship":"primary",)"
                                     R"("children":[{"type":"image/png","source":{"path":")" +
                                     writeContent("kept.png", content) + R"("}}]}])");
        ASSERT_TRUE(element);
        auto primary = primaryOf(element);
        ASSERT_TRUE(primary);
        // The fault is set only after the element exists, so that it meets the replacement and not
        // the creation.
        scriptNext(rule);
        auto added =
            RepresentationImpl::createFromUrl("image/png", "https://example.com/a.png", false, 1, 1, nullptr);
        auto future = primary->setChildren(PublicList{primary->children().front(), added});
        EXPECT_NE(codeOf(waitFor(future)), 0);
        // Clears the faults before the next round, whose element has to be created without
        // trouble.
        EXPECT_EQ(send("DELETE", "/_test/faults").status, 200);
        std::vector<std::filesystem::path> left;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::u8path(OrvexMox::FileSystemUtilities::temporaryDirectoryPath()), error)) {
            std::error_code ignored;
            // Other programs may delete files during the scan, and the error_code overloads turn
            // that into a mismatch instead of an exception. Comparing the size first avoids
            // reading files that cannot match.
            if (entry.is_regular_file(ignored) && entry.file_size(ignored) == content.size() &&
                lumo::test::readFile(entry.path()) == content) {
                left.push_back(entry.path());
            }
        }
        // The streamed message is evaluated only when the check fails, so front() is not called on
        // an empty vector.
        EXPECT_TRUE(left.empty()) << left.front();
        // Removes what a failed check found, so that it does not pile up in the temporary folder.
        for (const auto& path : left) {
            std::filesystem::remove(path, error);
        }
    }
}

// The parameter true is the serial queue and false the concurrent one; the lambda turns them into
// readable test name endings.
INSTANTIATE_TEST_SUITE_P(BackgroundQueues, ChildrenServiceTest, ::testing::Values(true, false),
                         [](const auto& queue) { return queue.param ? "Serial" : "Pool"; });

} // namespace
