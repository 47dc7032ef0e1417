// A library whose content changes elsewhere: the SDK reads the library's record again, which carries
// no elements, and its elements and groups stay all there and come out current at the next lookup.
// A read that brings nothing the tree can take (it fails, is dropped, answers something unreadable or
// a record without dates) is made again at a later poll, with no further change; a read that succeeds
// is made once.

#include "../support/RecordingChangeListener.h"
#include "../support/StandInServiceSession.h"
#include "ManagerOverStandIns.h"

#include <algorithm>
#include <fstream>
#include <orvexLumoLib/Element.h>
#include <orvexLumoLib/Group.h>
#include <orvexLumoLib/Library.h>
#include <orvexLumoLib/OrderedNode.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <regex>

namespace {

using namespace integration_test;

struct RereadCase {
    const char* name;
    int64_t apiVersion;
    // The answer of the first reads of the library's record after the change: a fault rule's count,
    // action and fields, or empty for the service's own answer. In a body, RECORD stands for the record
    // as the service held it before the change, with only a's record as its elements; UNDATED for that
    // record without its creation date and elements.
    std::string fault;
    // The reads of the record that the change takes.
    size_t reads;
    // What the tree lists, and the library's name, once they have been answered.
    std::vector<std::string> listed;
    std::string libraryName;
};

std::string idOf(const lumo::test::HttpAnswer& answer) {
    rapidjson::Document record;
    record.Parse(answer.body.c_str());
    return record.IsObject() && record.HasMember("id") && record["id"].IsString() ? record["id"].GetString()
                                                                                  : "";
}

class LibraryChangedElsewhere : public ManagerOverStandIns {
protected:
    void startService(int64_t apiVersion) {
        process = std::make_unique<lumo::test::LibraryProcess>(
            data.path(),
            std::vector<std::string>{"--poll-timeout-ms", "1000", "--api-version", std::to_string(apiVersion),
                                     "--fault-mode", "--request-log",
                                     (logFolder.path() / "requests.jsonl").string()},
            true);
        process->waitUntilReady();
        elsewhere = std::make_unique<lumo::test::HttpClient>(process->client());
    }

    // The SDK starts once the library is in place, so that the first list brings it in whole and no
    // read of it is still on its way when a case begins.
    void startTheSdk() {
        registerLibraryProcess();
        initialize();
        ASSERT_TRUE(await(manager->libraries({}, {})).isValid());
    }

    // Requests of the log whose method and path (without the query) are these.
    size_t requestsTo(const std::string& method, const std::string& path) const {
        std::ifstream in(logFolder.path() / "requests.jsonl");
        const std::string wanted = R"("method":")" + method + R"(","path":")" + path;
        size_t n = 0;
        for (std::string line; std::getline(in, line);) {
            const auto at = line.find(wanted);
            n += at != std::string::npos &&
                 (line[at + wanted.size()] == '"' || line[at + wanted.size()] == '?');
        }
        return n;
    }

    std::shared_ptr<orvexLumoLib::Library> libraryNamed(const std::string& id) {
        std::shared_ptr<orvexLumoLib::Library> found;
        standins_test::eventually(
            [&] {
                const auto answer = await(manager->library(id.c_str(), {}));
                found = answer.isValid() ? answer.value() : nullptr;
                return found != nullptr;
            },
            10s);
        return found;
    }

    // The names of what the tree lists, in order: the library's elements sorted, a group's nodes as
    // the group orders them.
    static std::vector<std::string> elementNames(orvexLumoLib::Library& library) {
        const auto listed = await(library.elements({}));
        std::vector<std::string> names;
        if (!listed.isValid())
            return {"<error " + std::to_string(codeOf(listed)) + ">"};
        for (const auto& element : listed.value())
            names.push_back(element->name());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<std::string> nodeNames(orvexLumoLib::Group& group) {
        const auto nodes = await(group.orderedNodes());
        std::vector<std::string> names;
        if (!nodes.isValid())
            return {"<error " + std::to_string(codeOf(nodes)) + ">"};
        for (const auto& node : nodes.value())
            names.push_back(node->isElement() ? node->asElement()->name() : node->asGroup()->name());
        return names;
    }

    lumo::test::TempFolder logFolder;
    std::unique_ptr<lumo::test::LibraryProcess> process;
    std::unique_ptr<lumo::test::HttpClient> elsewhere;
};

class RefetchedLibrary : public LibraryChangedElsewhere, public ::testing::WithParamInterface<RereadCase> {
protected:
    void SetUp() override { startService(GetParam().apiVersion); }
};

constexpr auto kPollBound = 10s;
constexpr const char* kType = "application/vnd.orvex.element.graphic+mox";

TEST_P(RefetchedLibrary, KeepsEveryElementAndGroupAndListsThemCurrentAtTheNextLookup) {
    const std::string id = idOf(elsewhere->send("POST", "/libraries", R"({"name":"Shared"})"));
    const std::string base = "/libraries/" + id;
    const std::string g = idOf(
        elsewhere->send("POST", base + "/groups", R"({"name":"G","order":"m","classifier":"$default"})"));
    const std::string inG = R"({"groups":{"$default":[{"id":")" + g + R"(","order":")";
    auto makeElement = [&](const std::string& name, const std::string& order) {
        const std::string made = idOf(elsewhere->send(
            "POST", base + "/elements", R"({"name":")" + name + R"(","type":")" + kType + "\"}"));
        EXPECT_EQ(elsewhere->send("PUT", base + "/elements/" + made, inG + order + R"("}]}})").status, 200);
        return made;
    };
    const std::string a = makeElement("a", "n");
    const std::string b = makeElement("b", "p");
    ASSERT_FALSE(a.empty() || b.empty() || g.empty());
    startTheSdk();
    if (HasFatalFailure())
        return;

    auto library = libraryNamed(id);
    ASSERT_TRUE(library);
    ASSERT_EQ(elementNames(*library), (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(library->group(g.c_str()));
    ASSERT_EQ(nodeNames(*library->group(g.c_str())), (std::vector<std::string>{"a", "b"}));

    if (!GetParam().fault.empty()) {
        std::string aRecord;
        const auto list = standInService::elementsAtService(*elsewhere, id);
        for (const auto& element : list.GetArray())
            if (element["id"].GetString() == a) {
                rapidjson::StringBuffer text;
                rapidjson::Writer<rapidjson::StringBuffer> writer(text);
                element.Accept(writer);
                aRecord = text.GetString();
            }
        const std::string record = elsewhere->send("GET", base).body;
        std::string withA = record;
        withA.insert(withA.size() - 1, R"(,"elements":[)" + aRecord + "]");
        std::string rule = std::regex_replace(GetParam().fault, std::regex("RECORD"), withA);
        rule = std::regex_replace(rule, std::regex("UNDATED"),
                                  std::regex_replace(record, std::regex(R"("created_date":[0-9]+,)"), ""));
        ASSERT_EQ(
            elsewhere
                ->send("POST", "/_test/faults", R"({"method":"GET","path":")" + base + R"(",)" + rule + "}")
                .status,
            200);
    }
    // One change elsewhere: the library renamed, a renamed, b removed, c added behind a in the group.
    const size_t readsBefore = requestsTo("GET", base);
    ASSERT_EQ(elsewhere
                  ->send("PATCH", base,
                         R"([{"method":"PUT","path":"","body":{"name":"Shared2"}},)"
                         R"({"method":"PUT","path":"elements/)" +
                             a +
                             R"(","body":{"name":"a2"}},)"
                             R"({"method":"DELETE","path":"elements/)" +
                             b +
                             R"(?permanent=true"},)"
                             R"({"method":"POST","path":"elements","body":{"name":"c","type":")" +
                             kType +
                             R"("}},)"
                             R"({"method":"PUT","path":"elements/$3.id","body":)" +
                             inG + R"(t"}]}}}])")
                  .status,
              200);
    ASSERT_TRUE(standins_test::eventually(
        [&] { return requestsTo("GET", base) >= readsBefore + GetParam().reads; }, kPollBound))
        << "the library's record is read " << GetParam().reads << " times";
    EXPECT_TRUE(standins_test::eventually(
        [&] {
            return elementNames(*library) == GetParam().listed && library->name() == GetParam().libraryName;
        },
        kPollBound))
        << ::testing::PrintToString(elementNames(*library)) << " in " << library->name();
    ASSERT_TRUE(library->group(g.c_str())) << "the group outlives every read of the record";

    // The next change is read soundly, and the tree comes out as the service holds it.
    ASSERT_EQ(elsewhere->send("PUT", base, R"({"name":"Renamed"})").status, 200);
    EXPECT_TRUE(standins_test::eventually([&] { return library->name() == "Renamed"; }, kPollBound));
    const std::vector<std::string> current{"a2", "c"};
    EXPECT_TRUE(standins_test::eventually([&] { return elementNames(*library) == current; }, kPollBound))
        << ::testing::PrintToString(elementNames(*library));
    auto group = library->group(g.c_str());
    ASSERT_TRUE(group);
    EXPECT_FALSE(group->isDeleted());
    EXPECT_EQ(nodeNames(*group), current);

    // Two polls later, the record has been read no more than the two changes took.
    const size_t polls = requestsTo("POST", "/notifications/libraries");
    ASSERT_TRUE(standins_test::eventually(
        [&] { return requestsTo("POST", "/notifications/libraries") >= polls + 2; }, kPollBound));
    EXPECT_EQ(requestsTo("GET", base), readsBefore + GetParam().reads + 1);
}

class ReadAfterABatch : public LibraryChangedElsewhere {
protected:
    void SetUp() override { startService(3); }
};

// A change reported while the host's batch is being collected is read by the batch's end; when that
// fails, and the read after it too, the change is reported, and the library read, again.
TEST_F(ReadAfterABatch, ThatFailedAsDidTheReadAfterIt) {
    const std::string id = idOf(elsewhere->send("POST", "/libraries", R"({"name":"Shared"})"));
    const std::string base = "/libraries/" + id;
    const std::string a = idOf(elsewhere->send("POST", base + "/elements",
                                               R"({"name":"a","type":")" + std::string(kType) + R"("})"));
    ASSERT_FALSE(a.empty());
    startTheSdk();
    if (HasFatalFailure())
        return;
    auto library = libraryNamed(id);
    ASSERT_TRUE(library);
    ASSERT_EQ(elementNames(*library), (std::vector<std::string>{"a"}));

    ASSERT_EQ(library->beginChanges(), nullptr);
    library->setName("Host's name");
    const size_t polls = requestsTo("POST", "/notifications/libraries");
    ASSERT_EQ(elsewhere->send("PUT", base + "/elements/" + a, R"({"name":"a2"})").status, 200);
    ASSERT_TRUE(standins_test::eventually(
        [&] { return requestsTo("POST", "/notifications/libraries") >= polls + 2; }, kPollBound));
    ASSERT_EQ(requestsTo("GET", base), 0u) << "the batch holds the read back";
    ASSERT_EQ(elsewhere
                  ->send("POST", "/_test/faults",
                         R"([{"method":"PATCH","path":")" + base +
                             R"(","count":1,"action":"status","status":500},)"
                             R"({"method":"GET","path":")" +
                             base + R"(","count":1,"action":"status","status":500}])")
                  .status,
              200);
    EXPECT_FALSE(await(library->endChanges()).isValid());
    EXPECT_TRUE(standins_test::eventually([&] { return requestsTo("GET", base) >= 2; }, kPollBound));
    EXPECT_TRUE(standins_test::eventually(
        [&] { return elementNames(*library) == std::vector<std::string>{"a2"}; }, kPollBound))
        << ::testing::PrintToString(elementNames(*library));
    EXPECT_EQ(library->name(), "Shared");
}

// A library whose record cannot be read is read again once a poll, and no more often; the libraries
// next to it are not read at all; removed at the service, it is gone from the tree and read no more.
TEST_F(ReadAfterABatch, ThatKeepsFailingIsReadOncePerPollAloneAndNoMoreOnceRemoved) {
    const std::string id = idOf(elsewhere->send("POST", "/libraries", R"({"name":"Failing"})"));
    const std::string other = idOf(elsewhere->send("POST", "/libraries", R"({"name":"Healthy"})"));
    ASSERT_FALSE(id.empty() || other.empty());
    const std::string base = "/libraries/" + id;
    startTheSdk();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(libraryNamed(id));
    ASSERT_TRUE(libraryNamed(other));
    ASSERT_EQ(
        elsewhere
            ->send("POST", "/_test/faults",
                   R"({"method":"GET","path":")" + base + R"(","count":1000,"action":"status","status":500})")
            .status,
        200);
    ASSERT_EQ(elsewhere->send("PUT", base, R"({"name":"Changed"})").status, 200);
    ASSERT_TRUE(standins_test::eventually([&] { return requestsTo("GET", base) >= 1; }, kPollBound));

    const size_t reads = requestsTo("GET", base);
    const size_t polls = requestsTo("POST", "/notifications/libraries");
    ASSERT_TRUE(standins_test::eventually(
        [&] { return requestsTo("POST", "/notifications/libraries") >= polls + 3; }, kPollBound));
    const size_t pollsSince = requestsTo("POST", "/notifications/libraries") - polls;
    const size_t readsSince = requestsTo("GET", base) - reads;
    EXPECT_GE(readsSince, 1u) << "the change is reported, and the library read, again";
    EXPECT_LE(readsSince, pollsSince + 1) << readsSince << " reads over " << pollsSince << " polls";
    EXPECT_EQ(requestsTo("GET", "/libraries/" + other), 0u);

    ASSERT_EQ(elsewhere->send("DELETE", base).status, 200);
    auto listed = [&](const std::string& which) {
        const auto answer = await(manager->library(which.c_str(), {}));
        return answer.isValid() && answer.value() != nullptr;
    };
    EXPECT_TRUE(standins_test::eventually([&] { return !listed(id); }, kPollBound));
    const size_t readsAtRemoval = requestsTo("GET", base);
    const size_t pollsAtRemoval = requestsTo("POST", "/notifications/libraries");
    ASSERT_TRUE(standins_test::eventually(
        [&] { return requestsTo("POST", "/notifications/libraries") >= pollsAtRemoval + 2; }, kPollBound));
    EXPECT_LE(requestsTo("GET", base), readsAtRemoval + 1) << "a removed library is read no more";
    EXPECT_FALSE(listed(id)) << "nor brought back";
    EXPECT_TRUE(listed(other));
}

const std::vector<std::string> kNew{"a2", "c"};

INSTANTIATE_TEST_SUITE_P(
    AnsweredEveryWay, RefetchedLibrary,
    ::testing::Values(
        RereadCase{"DateRead", 3, "", 1, kNew, "Shared2"}, RereadCase{"EtagRead", 15, "", 1, kNew, "Shared2"},
        RereadCase{"EtagFailed", 15, R"("count":1,"action":"status","status":500)", 2, kNew, "Shared2"},
        RereadCase{"DateFailedTwice", 3, R"("count":2,"action":"status","status":500)", 3, kNew, "Shared2"},
        // Two dropped, as the transport may send a request again once when its connection closes unanswered.
        RereadCase{"DateDropped", 3, R"("count":2,"action":"drop")", 3, kNew, "Shared2"},
        RereadCase{"DateUnreadable", 3, R"("count":1,"action":"malformed")", 2, kNew, "Shared2"},
        RereadCase{"EtagUndated", 15, R"("count":1,"action":"status","status":200,"body":UNDATED)", 2, kNew,
                   "Shared2"},
        // A record that lists elements is the library as the service says it is, old as it may be.
        RereadCase{"EtagWithElements",
                   15,
                   R"("count":1,"action":"status","status":200,"body":RECORD)",
                   1,
                   {"a"},
                   "Shared"}),
    [](const ::testing::TestParamInfo<RereadCase>& c) { return std::string(c.param.name); });

} // namespace
