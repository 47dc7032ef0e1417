// The manager's requests to the library service over a recording in-memory session: what goes out, to
// the byte; how each kind of answer comes back; and the library list's retries.

#include "manager/BackEndRequests.h"

#include "ManagerTestSupport.h"
#include "element/ElementImpl.h"
#include "ipc/ProcessInfo.h"
#include "library/LibraryInternal.h"
#include "manager/ManagerImpl.h"
#include "representation/RepresentationImpl.h"
#include "settings/SharedStorageConfigurationSettings.h"

#include <future>
#include <gtest/gtest.h>
#include <orvexLumoLib/MediaTypes.h>

namespace {

using namespace manager_test;
using namespace _orvexLumoLib;
using namespace _orvexLumoLib::processBackend;
using orvexLumoLib::ValueOrError;
using OrvexTest::FakeAnswer;
using LibraryInfoResult = ValueOrError<BackEndLibraryInfo>;
using LibraryInfosResult = ValueOrError<std::shared_ptr<std::vector<BackEndLibraryInfo>>>;
using BoolResult = ValueOrError<bool>;
namespace detail = _orvexLumoLib::processBackend::states::detail;

// One library record as the service sends it. It serves alone as the answer about a single
// library, and wrapped as {"libraries":[...]} as the answer to the list request, so a success
// shows the id "lib-1".
constexpr char kRecord[] = R"({"id":"lib-1","name":"Shapes","created_date":10,"modified_date":20})";

// The background queue of a rig: the test's to run, or a real one (the retries wait while it works).
enum class Background { Manual, Serial, Pool };

// The manual queue is handed back for Manual alone. With the other kinds nothing of the channel's
// work reaches it, so running it finds nothing to do and a test has to wait for its answers
// instead.
std::shared_ptr<OrvexMox::TaskQueue>
backgroundQueueOf(Background kind, const std::shared_ptr<testsupport::ManualQueue>& manual) {
    // There is no default label, so a compiler that checks enum switches can point here when a
    // kind is added.
    switch (kind) {
    case Background::Manual:
        return manual;
    case Background::Serial:
        return serialQueue();
    case Background::Pool:
        // Leaves the switch for the concurrent queue made below it, so the function returns a
        // queue on every path.
        break;
    }
    return OrvexMox::TaskQueue::createConcurrentQueue(OrvexMox::TaskQueuePriority::Normal);
}

// One connection's channel over a session made as the manager makes it, for the address
// "http://127.0.0.1:4711" and the token "t0k".
class RequestRig {
public:
    // The factory's delivery is set before the session is made. makeSession is not given the
    // factory and its result is not used here: the session is picked up from the factory
    // afterwards, so the two steps can't be swapped.
    explicit RequestRig(Background kind = Background::Manual) {
        // The tests that go through send() read their results as soon as it returns, without
        // waiting. They rely on this delivery together with the manual background queue.
        factory.delivery = OrvexTest::FakeHTTPSession::Delivery::Inline;
        std::shared_ptr<OrvexMox::TaskQueue> backgroundQueue = backgroundQueueOf(kind, background);
        // The sink goes in with the settings, which is how the tests that look for log lines get
        // to read them.
        auto settings = std::make_shared<SharedStorageConfigurationSettings>(
            "lumo-manager-test", nullptr, std::vector<std::string>{}, true, false, sink, 3, 1000, 1000);
        // Only the background queue varies with the kind. The two others are serial in every rig.
        data = std::make_shared<SharedData>(serialQueue(), backgroundQueue, serialQueue(), settings);
        ManagerImpl::makeSession("http://127.0.0.1:4711", "Lumo Test", "LUMO LIB KX/2.17.7 (Lumo Test/1.0)",
                                 ProcessInfo{"http://127.0.0.1:4711", "t0k", 3, 6, 15});
        session = factory.session();
        // The channel holds handles to the two registries, not the registries themselves. The
        // destructor and the shut-down test look them up again through find().
        channel =
            BackEndChannel{CompletionHandlerRegistry::create(), HTTPRequestRegistry::create(), session, data};
    }
    ~RequestRig() {
        // What the shut-down does, so that nothing of this test outlives it.
        CompletionHandlerRegistry::find(channel.completions)
            ->failAllHandlers(predefinedError(kErrorManagerShut));
        // The callers have been answered by now, so cancelling what is still under way is not what
        // decides the code they receive.
        HTTPRequestRegistry::find(channel.requests)->cancelAll();
        detail::wakeRetryWaits(*data);
        // Runs whatever the steps above left on the manual queue while the members are still
        // alive: they are destroyed only after this body ends.
        background->runAll();
        // The delay unit belongs to no rig, so a value set by one test would carry over to the
        // next. This also means that a test must set its own unit after making its rig if an
        // earlier rig may be destroyed in between.
        setListRetryDelayUnit(std::chrono::seconds(1));
    }

    // Hands the event to the handler and then drains the manual queue, so that with
    // Background::Manual the answer has been dealt with on return. With the other kinds the drain
    // does nothing for the request, which is why those tests call detail::handle themselves and
    // wait on a probe.
    template <class Event>
    void send(Event event) {
        detail::handle(event, channel);
        background->runAll();
    }

    // Makes a library directly, without asking the service for it. The kind and the public flag
    // are the two properties by which a removal request chooses its form.
    std::shared_ptr<LibraryInternal>
    library(const std::string& id, orvexLumoLib::Library::eCollaborationType kind, bool isPublic) const {
        return factoryCreateLibrary(data, id, "L", 1, 1, kind, false, false, isPublic);
    }

    // Members are destroyed in reverse order, so the factory outlives the session and the shared
    // data made after it. The sink and the manual queue have initialisers because the
    // constructor's body already uses them.
    SessionFactory factory;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<testsupport::ManualQueue> background = std::make_shared<testsupport::ManualQueue>();
    std::shared_ptr<SharedData> data;
    std::shared_ptr<OrvexTest::FakeHTTPSession> session;
    BackEndChannel channel;
};

TEST(BackEndRequests, TheSessionCarriesTheServiceHeadersAndTheAgent) {
    RequestRig rig;
    const auto asked = rig.factory.asked();
    // Fatal on failure, because the lines below index the first entry.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].baseAddress, "http://127.0.0.1:4711");
    EXPECT_EQ(asked[0].first, "Lumo Test");
    EXPECT_EQ(asked[0].second, "LUMO LIB KX/2.17.7 (Lumo Test/1.0)");
    EXPECT_EQ(rig.session->defaultHeaders(),
              (OrvexMox::HTTPHeaders{{"token", "t0k"}, {"x-client-version", "3"}}));
    EXPECT_EQ(rig.session->authToken(), "") << "the service token is no bearer token";
}

struct Expected {
    std::string method;
    // The path and query as they go out, already escaped and without the base address, which was
    // given once when the session was made.
    std::string url;
    std::string body; // empty: no body, and no content type
};

// Every request of the catalogue, to the byte.
TEST(BackEndRequests, TheCatalogue) {
    using orvexLumoLib::Library;
    RequestRig rig;
    // Only what goes out is compared in this test, so the answers are dropped.
    auto ignoreInfo = [](LibraryInfoResult) {};
    auto ignoreBool = [](const BoolResult&) {};
    auto ignoreReply = [](RapidJsonOrError) {};
    auto element = std::make_shared<ElementImpl>(rig.data, "el-1", "Tree", orvexLumoLib::kElementType_Image,
                                                 1, 1, false, false);
    auto primary = std::make_shared<RepresentationImpl>(rig.data, "rep-9", "image/png", "", "", false, false,
                                                        false, 0, 0, orvexLumoLib::kPrimary, false);
    // The ids of the two representations differ so that the address of a usage report shows which
    // one was chosen.
    auto named = std::make_shared<RepresentationImpl>(rig.data, "local-7", "image/png", "", "", false, false,
                                                      false, 0, 0, orvexLumoLib::kRendition, true);
    // The rendition is attached before the primary. A report that names no representation must
    // therefore find the primary by its role: taking the first one attached would give "local-7"
    // and not "rep-9".
    executeTask(rig.data->mainQueue, [&] {
        element->_attachRepresentation(named, orvexLumoLib::kRendition);
        element->_attachRepresentation(primary, orvexLumoLib::kPrimary);
    });

    // Each request is kept as a function and sent in the loop below, one at a time, so that it can
    // be matched with its own expectation. The functions refer to the rig and the elements above
    // by reference and must not outlive them.
    const std::vector<std::pair<std::function<void()>, Expected>> cases = {
        {[&] {
             rig.send(events::AddLibrary{"Shapes", "", ignoreInfo});
         },
         {"POST", "/libraries", R"({"name":"Shapes"})"}},
        {[&] {
             // The name and the toolkit id are independent. An empty one is left out of the body
             // instead of being sent as an empty string, as the cases before and after this one
             // show.
             rig.send(events::AddLibrary{"Tools", "tk-1", ignoreInfo});
         },
         {"POST", "/libraries", R"({"name":"Tools","custom_data":{"toolkit#id":"tk-1"}})"}},
        {[&] {
             rig.send(events::AddLibrary{"", "tk-1", ignoreInfo});
         },
         {"POST", "/libraries", R"({"custom_data":{"toolkit#id":"tk-1"}})"}},
        {[&] {
             rig.send(events::AddLibrary{"Say \"hi\"\\\n", "", ignoreInfo});
         },
         {"POST", "/libraries", R"({"name":"Say \"hi\"\\\n"})"}},
        {[&] { rig.send(events::FetchLibraries{[](LibraryInfosResult) {}}); }, {"GET", "/libraries", ""}},
        {[&] {
             rig.send(events::FetchLibrary{"lib-1", ignoreInfo});
         },
         {"GET", "/libraries/lib-1", ""}},
        // Ids are data: they never become path structure, a query or a step up.
        {[&] {
             // Each reserved character becomes its percent code: / is %2F, ? is %3F, = is %3D and
             // # is %23. Unescaped, the ? alone would end the path after "a/b".
             rig.send(events::FetchLibrary{"a/b?c=d#e", ignoreInfo});
         },
         {"GET", "/libraries/a%2Fb%3Fc%3Dd%23e", ""}},
        {[&] {
             // Dots are ordinary characters in a path, but a segment made of two dots means the
             // level above. Left bare, this id could turn the address into one outside /libraries.
             rig.send(events::FetchLibrary{"..", ignoreInfo});
         },
         {"GET", "/libraries/%2E%2E", ""}},
        {[&] {
             // A segment of one dot means the current level, so it is escaped as well.
             rig.send(events::FetchLibrary{".", ignoreInfo});
         },
         {"GET", "/libraries/%2E", ""}},
        // Dots within an id are spelled as every other request spells them.
        {[&] {
             rig.send(events::FetchLibrary{"v1.2..3", ignoreInfo});
         },
         {"GET", "/libraries/v1.2..3", ""}},
        {[&] {
             // A space becomes %20, not a plus sign, and the letter after the y is escaped byte by
             // byte from its UTF-8 form, C3 BC.
             rig.send(events::FetchLibrary{"x y\xC3\xBC", ignoreInfo});
         },
         {"GET", "/libraries/x%20y%C3%BC", ""}},
        {[&] {
             // Following shares its method and address with adding. What tells the two apart is
             // the body, with "follow":true and an id chosen by the caller; the slashes of the
             // address stay unescaped in the JSON.
             rig.send(events::FollowLibrary{"0f8fad5b-d9cb-469f-a165-70867728950e",
                                            "https://example.com/l?x=1", ignoreBool});
         },
         {"POST", "/libraries",
          R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","url":"https://example.com/l?x=1","follow":true})"}},
        {[&] {
             // The first of the removals. A library of the user's own is deleted by a plain
             // DELETE, and so is one the user shares with others (kOutgoing). An incoming one is
             // left and a public one unfollowed, each told by the action in the query.
             rig.send(events::RemoveLibrary{rig.library("lib-1", Library::kNotShared, false), ignoreBool});
         },
         {"DELETE", "/libraries/lib-1", ""}},
        {[&] {
             rig.send(events::RemoveLibrary{rig.library("lib-2", Library::kOutgoing, false), ignoreBool});
         },
         {"DELETE", "/libraries/lib-2", ""}},
        {[&] {
             rig.send(events::RemoveLibrary{rig.library("lib-3", Library::kIncoming, false), ignoreBool});
         },
         {"DELETE", "/libraries/lib-3?action=leave", ""}},
        {[&] {
             rig.send(events::RemoveLibrary{rig.library("lib-4", Library::kNotShared, true), ignoreBool});
         },
         {"DELETE", "/libraries/lib-4?action=unfollow", ""}},
        {[&] {
             // Only the id is escaped. The question mark that starts the action is part of the
             // address and stays as it is.
             rig.send(events::RemoveLibrary{rig.library("a/b", Library::kIncoming, false), ignoreBool});
         },
         {"DELETE", "/libraries/a%2Fb?action=leave", ""}},
        {[&] {
             rig.send(events::ReportElementUsage{rig.library("lib-1", Library::kNotShared, false), element,
                                                 named, "open"});
         },
         {"POST", "/libraries/lib-1/elements/el-1/representations/local-7/report_usage",
          R"({"optName":"open"})"}},
        {[&] {
             // Without a representation the report falls back on the element's primary, hence
             // "rep-9" in the address.
             rig.send(events::ReportElementUsage{rig.library("lib-1", Library::kNotShared, false), element,
                                                 nullptr, "place"});
         },
         {"POST", "/libraries/lib-1/elements/el-1/representations/rep-9/report_usage",
          R"({"optName":"place"})"}},
        {[&] {
             // The body of a poll is given as finished JSON text and goes out unchanged.
             rig.send(events::FetchLibrariesChanges{R"({"lib-1":20})", ignoreReply});
         },
         {"POST", "/notifications/libraries", R"({"lib-1":20})"}},
        {[&] {
             rig.send(events::FetchSyncChanges{R"({"state":"ok"})", ignoreReply});
         },
         {"POST", "/notifications/libraries/sync", R"({"state":"ok"})"}},
    };
    // The headers are compared as a whole, so an additional one would fail the case too. The
    // content type is no part of them: the session records it separately.
    const OrvexMox::HTTPHeaders serviceHeaders{{"token", "t0k"}, {"x-client-version", "3"}};
    for (size_t index = 0; index < cases.size(); ++index) {
        const Expected& expected = cases[index].second;
        cases[index].first();
        const auto sent = rig.session->sent();
        // One rig serves the whole table, so the count of requests grows by exactly one with each
        // case. Were a case to send nothing, the last entry would belong to the case before it, so
        // the test stops here.
        ASSERT_EQ(sent.size(), index + 1) << expected.url;
        const OrvexTest::FakeSent& request = sent.back();
        EXPECT_EQ(request.method, expected.method) << expected.url;
        EXPECT_EQ(request.url, expected.url);
        EXPECT_EQ(request.headers, serviceHeaders) << expected.url;
        EXPECT_EQ(request.data, expected.body) << expected.url;
        if (expected.body.empty()) {
            EXPECT_FALSE(request.contentType.isValid()) << expected.url;
        } else {
            ASSERT_TRUE(request.contentType.isValid()) << expected.url;
            EXPECT_EQ(request.contentType.value(), "application/json") << expected.url;
        }
    }
}

// The mark follows the same choice as the action in the request's query. It is set on the library
// object itself and can be read as soon as send() returns.
TEST(BackEndRequests, LeavingOrUnfollowingMarksTheRemovalPendingAndDeletingDoesNot) {
    using orvexLumoLib::Library;
    RequestRig rig;
    const auto own = rig.library("own", Library::kNotShared, false);
    const auto shared = rig.library("shared", Library::kIncoming, false);
    const auto followed = rig.library("followed", Library::kNotShared, true);
    // The public library has the same kind as the user's own one, kNotShared, so here the public
    // flag alone makes the difference between deleting and unfollowing.
    for (const auto& library : {own, shared, followed}) {
        rig.send(events::RemoveLibrary{library, [](const BoolResult&) {}});
    }
    EXPECT_FALSE(own->removalPending);
    EXPECT_TRUE(shared->removalPending);
    EXPECT_TRUE(followed->removalPending);
}

TEST(BackEndRequests, AUsageReportWithoutARepresentationIsOnlyLogged) {
    RequestRig rig;
    auto element = std::make_shared<ElementImpl>(rig.data, "el-1", "Tree", orvexLumoLib::kElementType_Image,
                                                 1, 1, false, false);
    // No representation was attached to this element and none is named, so there is no id to put
    // into the address. The event has no completion either, which leaves the log as the place
    // where the failure shows.
    rig.send(events::ReportElementUsage{rig.library("lib-1", orvexLumoLib::Library::kNotShared, false),
                                        element, nullptr, "open"});
    EXPECT_EQ(rig.session->sentCount(), 0u);
    const auto lines = rig.sink->all();
    // A single line, at error level, naming the library and the element as "lib-1:el-1".
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "ELEMENT_REPORT_USAGE");
    EXPECT_EQ(lines[0].level, orvexLumoLib::kLogLevelError);
    EXPECT_EQ(lines[0].message, "lib-1:el-1: Element does not have a valid primary representation");
}

// One answer of the service and the code that each of three kinds of request makes of it, 0 being
// success. The columns differ because each kind asks something else of the body.
struct Reply {
    const char* label;
    FakeAnswer answer;
    int32_t fetchLibrary; // a typed answer read as one library record
    int32_t follow;       // any valid JSON is a success
    int32_t notification; // the reply itself
};

// The one code that counts as success is 200; the rest map to the SDK's codes.
TEST(BackEndRequests, TheReplyHandlingTable) {
    // An empty body with 200 holds no record, so the typed request fails with 19 while the other
    // two succeed. A 201 fails with 23 even though its record is complete. A 403 gives 49 if it
    // names a user and 47 if the user is empty or absent. 503 has a code apart from 500, which
    // matters to the list's retries.
    const std::vector<Reply> replies = {
        {"200 with a record", FakeAnswer::reply(200, kRecord), 0, 0, 0},
        {"200 with an empty body", FakeAnswer::reply(200, ""), 19, 0, 0},
        {"200 with a body that is not JSON", FakeAnswer::reply(200, "{\"id\":"), 30, 30, 30},
        {"201 with a record", FakeAnswer::reply(201, kRecord), 23, 23, 23},
        {"204", FakeAnswer::reply(204, ""), 23, 23, 23},
        {"404", FakeAnswer::reply(404, R"({"error":"no such library"})"), 23, 23, 23},
        {"500", FakeAnswer::reply(500, "{}"), 23, 23, 23},
        {"503", FakeAnswer::reply(503, "{}"), 20, 20, 20},
        {"403 naming the user", FakeAnswer::reply(403, R"({"userId":"u1"})"), 49, 49, 49},
        {"403 with an empty user", FakeAnswer::reply(403, R"({"userId":""})"), 47, 47, 47},
        {"403 without a user", FakeAnswer::reply(403, "{}"), 47, 47, 47},
        {"connection lost", FakeAnswer::failure(OrvexMox::kMoxErrorConnectionLost, "Connection lost"), 21, 21,
         21},
        {"time-out", FakeAnswer::failure(OrvexMox::kMoxErrorTimeout, "Timeout"), 21, 21, 21},
    };
    for (const Reply& reply : replies) {
        // A fresh rig for each row, so nothing left by one answer can colour the next. The
        // responder refers to the row by reference, which holds because the table outlives the
        // rig.
        RequestRig rig;
        rig.session->setResponder([&](const OrvexTest::FakeSent&) { return reply.answer; });
        Probe fetch;
        Probe follow;
        Probe notification;
        rig.send(events::FetchLibrary{"lib-1", fetch.completion<LibraryInfoResult>()});
        // The id and the address are not checked at this level: "lib-1" is no GUID and still goes
        // out. The manager's followLibrary refuses such an id before it gets here.
        rig.send(events::FollowLibrary{"lib-1", "https://x", follow.completion<const BoolResult&>()});
        rig.send(events::FetchLibrariesChanges{"{}", notification.completion<RapidJsonOrError>()});
        EXPECT_EQ(fetch.calls(), 1u) << reply.label;
        EXPECT_EQ(fetch.code(), reply.fetchLibrary) << reply.label;
        EXPECT_EQ(follow.code(), reply.follow) << reply.label;
        EXPECT_EQ(notification.code(), reply.notification) << reply.label;
    }
}

TEST(BackEndRequests, FailuresCarryWhatHappenedUnderneath) {
    RequestRig rig;
    std::vector<RapidJsonOrError> replies;
    auto keep = [&](RapidJsonOrError reply) { replies.push_back(std::move(reply)); };
    // The answers are taken in this order, one for each request of the loop, so the replies can be
    // read by index: a lost connection, a 404, broken JSON and a success.
    rig.session->script({FakeAnswer::failure(OrvexMox::kMoxErrorConnectionLost, "Connection lost"),
                         FakeAnswer::reply(404, "{}"), FakeAnswer::reply(200, "{\"a\": tru}"),
                         FakeAnswer::reply(200, R"({"lib-1": 20})")});
    for (int i = 0; i < 4; ++i) {
        rig.send(events::FetchLibrariesChanges{"{}", keep});
    }
    ASSERT_EQ(replies.size(), 4u);

    const auto& lost = replies[0].error();
    EXPECT_EQ(lost->code(), 21);
    ASSERT_TRUE(lost->underlyingError());
    // The transport's own error sits directly beneath the SDK's code 21.
    EXPECT_EQ(lost->underlyingError()->code(), OrvexMox::kMoxErrorConnectionLost);

    const auto& notFound = replies[1].error();
    EXPECT_EQ(notFound->code(), 23);
    // The HTTP status is looked up by its domain anywhere in the chain of errors, so the test does
    // not depend on how deep it lies.
    const auto http = notFound->findErrorInChainWithDomain(OrvexMox::kHTTPErrorDomain);
    ASSERT_TRUE(http);
    EXPECT_EQ(http->code(), 404);

    EXPECT_EQ(replies[2].error()->code(), 30);
    // The parser's position is part of the text, which lets a reader of the message find the
    // broken place in the body.
    EXPECT_NE(replies[2].error()->description().find(", at position: "), std::string::npos)
        << replies[2].error()->description();

    // Must hold before value() is read.
    ASSERT_TRUE(replies[3].isValid());
    EXPECT_EQ(replies[3].value()["lib-1"].GetInt(), 20);
}

// A request the session cannot make is answered with that failure, and the next one goes out.
TEST(BackEndRequests, ARequestThatCannotBeMadeFailsAndTheNextGoesOut) {
    RequestRig rig;
    rig.session->setResponder([](const OrvexTest::FakeSent&) { return FakeAnswer::reply(200, kRecord); });
    // Affects one creation only: the first fetch fails and the second, made the same way,
    // succeeds.
    rig.session->throwOnCreate();
    std::vector<LibraryInfoResult> results;
    for (int i = 0; i < 2; ++i) {
        rig.send(events::FetchLibrary{"lib-1", [&](LibraryInfoResult result) { results.push_back(result); }});
    }
    ASSERT_EQ(results.size(), 2u);
    ASSERT_FALSE(results[0].isValid());
    // What the session throws does not reach the caller as an exception. It arrives as a
    // connection error through the completion, with the exception's text in the description.
    EXPECT_EQ(results[0].error()->code(), kErrorHTTPConnectionError);
    EXPECT_NE(results[0].error()->description().find("bad conversion"), std::string::npos);
    ASSERT_TRUE(results[1].isValid());
    EXPECT_EQ(results[1].value().id(), "lib-1");
    // The request that could not be made is not among those sent.
    EXPECT_EQ(rig.session->sentCount(), 1u);
}

// Transport failures are logged even with the threshold at Warning; the progress lines are not.
TEST(BackEndRequests, LogLinesNameTheRequestByItsHashedIds) {
    RequestRig rig;
    rig.session->script({FakeAnswer::failure(OrvexMox::kMoxErrorConnectionLost, "Connection lost")});
    rig.send(events::FetchLibrary{"lib-1", [](LibraryInfoResult) {}});
    // 64-bit FNV-1a over the eight bytes of the value. The bytes are taken by shifting, lowest
    // first, so the result does not depend on the machine's byte order, and the multiplication
    // wraps as unsigned arithmetic does.
    auto fnv1a = [](uint64_t value) {
        uint64_t hash = 14695981039346656037ull;
        for (int byte = 0; byte < 8; ++byte) {
            hash ^= (value >> (8 * byte)) & 0xff;
            hash *= 1099511628211ull;
        }
        return hash;
    };
    // Two hashes joined by a dash: that of the request registry's handle and that of 0, in a rig
    // that has made a single request.
    const std::string tag =
        "[" + std::to_string(fnv1a(rig.channel.requests.value)) + "-" + std::to_string(fnv1a(0)) + "]:";
    const auto lines = rig.sink->all();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].tag, "HTTP Request");
    // The line is compared whole: it gives the method and the failure's code and text, but neither
    // the path nor the library's id.
    EXPECT_EQ(lines[0].message, tag + "GET() - failed: 77:Connection lost");
}

// ---- The library list's retries -------------------------------------------------------------------

struct RetryCase {
    const char* label;
    std::vector<FakeAnswer> answers;
    // How many requests go out in all, the first attempt included.
    size_t requests;
    // What the caller receives in the end, 0 for a list.
    int32_t code;
};

TEST(BackEndRequests, TheLibraryListIsSentAgainOnlyAfterTransientFailures) {
    const std::string list = std::string(R"({"libraries":[)") + kRecord + "]}";
    auto times = [](size_t count, const FakeAnswer& answer) {
        return std::vector<FakeAnswer>(count, answer);
    };
    // Takes the first answers by value, so it can append to them and return them without touching
    // the caller's.
    auto then = [](std::vector<FakeAnswer> first, const FakeAnswer& last) {
        first.push_back(last);
        return first;
    };
    const FakeAnswer lost = FakeAnswer::failure(OrvexMox::kMoxErrorConnectionLost, "Connection lost");
    const FakeAnswer unavailable = FakeAnswer::reply(503, "{}");
    // Two failures count as transient, a 503 and a lost connection, and six attempts are the
    // limit. Five losses and then a list make six requests and a success; six losses make six
    // requests and code 21. The rest ends after one request, including an answer that is valid
    // JSON but no list.
    const std::vector<RetryCase> cases = {
        {"at once", {FakeAnswer::reply(200, list)}, 1, 0},
        {"after two 503", then(times(2, unavailable), FakeAnswer::reply(200, list)), 3, 0},
        {"after five lost connections", then(times(5, lost), FakeAnswer::reply(200, list)), 6, 0},
        {"six lost connections", times(6, lost), 6, 21},
        {"no user", {FakeAnswer::reply(403, "{}")}, 1, 47},
        {"no access", {FakeAnswer::reply(403, R"({"userId":"u"})")}, 1, 49},
        {"not JSON", {FakeAnswer::reply(200, "[")}, 1, 30},
        {"not a list", {FakeAnswer::reply(200, "7")}, 1, 19},
        {"a 404", {FakeAnswer::reply(404, "{}")}, 1, 23},
    };
    setListRetryDelayUnit(std::chrono::milliseconds(1));
    for (const RetryCase& retry : cases) {
        RequestRig rig(Background::Pool);
        // Set again in every round, because the rig of the round before put the unit back to a
        // second when it was destroyed.
        setListRetryDelayUnit(std::chrono::milliseconds(1));
        rig.session->script(retry.answers);
        Probe probe;
        events::FetchLibraries fetch{probe.completion<LibraryInfosResult>()};
        detail::handle(fetch, rig.channel);
        ASSERT_TRUE(probe.waitForCalls(1)) << retry.label;
        EXPECT_EQ(probe.code(), retry.code) << retry.label;
        EXPECT_EQ(rig.session->sentCount(), retry.requests) << retry.label;
        // Time for an attempt too many to show itself. After six failures a seventh request would
        // come six units later, here 6 ms, well within this pause. The caller must not be answered
        // twice either.
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(probe.calls(), 1u) << retry.label;
        EXPECT_EQ(rig.session->sentCount(), retry.requests) << retry.label;
    }
}

TEST(BackEndRequests, RetryNWaitsNUnits) {
    RequestRig rig(Background::Pool);
    setListRetryDelayUnit(std::chrono::milliseconds(10));
    std::vector<FakeAnswer> answers(5, FakeAnswer::reply(503, "{}"));
    // A bare array is accepted as a list, as is the object with a "libraries" member used
    // elsewhere.
    answers.push_back(FakeAnswer::reply(200, "[]"));
    rig.session->script(answers);
    Probe probe;
    // Taken before the request is handed over, so that all five waits fall inside the measured
    // time.
    const auto begin = std::chrono::steady_clock::now();
    events::FetchLibraries fetch{probe.completion<LibraryInfosResult>()};
    detail::handle(fetch, rig.channel);
    ASSERT_TRUE(probe.waitForCalls(1));
    // Only the lower bound is tested: a busy machine may take longer, but the waits must not be
    // cut short.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 150ms) << "1 + 2 + 3 + 4 + 5 units";
    EXPECT_EQ(probe.code(), 0);
}

// The waits between attempts hold no thread: other background work goes on meanwhile, on a serial queue
// as on the pool, and the attempts still come one after the other, each after its own delay.
TEST(BackEndRequests, AWaitBeforeARetryLeavesTheBackgroundQueueFree) {
    using Clock = std::chrono::steady_clock;
    // Long enough for the check below to end inside the first wait: 50 ms of sleep and at most 150
    // ms for the queued task make 200 ms, short of the 300 ms before the first retry.
    constexpr auto kUnit = 300ms;
    const std::string list = std::string(R"({"libraries":[)") + kRecord + "]}";
    for (const Background kind : {Background::Serial, Background::Pool}) {
        const char* label = kind == Background::Serial ? "serial" : "pool";
        RequestRig rig(kind);
        setListRetryDelayUnit(kUnit);
        std::mutex mutex;
        std::vector<Clock::time_point> sentAt;
        const std::vector<FakeAnswer> answers = {
            FakeAnswer::reply(503, "{}"),
            FakeAnswer::failure(OrvexMox::kMoxErrorConnectionLost, "Connection lost"),
            FakeAnswer::reply(200, list)};
        rig.session->setResponder([&](const OrvexTest::FakeSent&) {
            // The attempts may be sent from different threads, and the test reads the times from
            // its own.
            std::lock_guard lock(mutex);
            sentAt.push_back(Clock::now());
            // The time is added first, so the size is the attempt's number: attempt 1 takes answer
            // 0 and attempt 3 takes answer 2. A fourth attempt would get the list again instead of
            // running past the end, and the count of times would then show it.
            return answers.at(std::min(sentAt.size(), answers.size()) - 1);
        });
        Probe probe;
        events::FetchLibraries fetch{probe.completion<LibraryInfosResult>()};
        detail::handle(fetch, rig.channel);
        ASSERT_TRUE(rig.session->waitForSent(1)) << label;

        // Well inside the first wait.
        std::this_thread::sleep_for(50ms);
        // Shared with the task, which may still be queued if the test ends early. The session is
        // captured by value for the same reason.
        auto ran = std::make_shared<std::promise<size_t>>();
        rig.data->backgroundQueue.enqueue(
            [session = rig.session, ran] { ran->set_value(session->sentCount()); });
        auto sentWhenItRan = ran->get_future();
        ASSERT_EQ(sentWhenItRan.wait_for(kUnit / 2), std::future_status::ready)
            << label << ": the wait holds the background queue";
        // When the task ran, only the first attempt had gone out, so it did run during the wait
        // and not after it.
        EXPECT_EQ(sentWhenItRan.get(), 1u) << label;

        ASSERT_TRUE(probe.waitForCalls(1)) << label;
        EXPECT_EQ(probe.code(), 0) << label;
        std::lock_guard lock(mutex);
        ASSERT_EQ(sentAt.size(), 3u) << label;
        // The delays grow with the attempt: at least 300 ms before the second request and at least
        // 600 ms before the third.
        EXPECT_GE(sentAt[1] - sentAt[0], kUnit) << label;
        EXPECT_GE(sentAt[2] - sentAt[1], 2 * kUnit) << label;
    }
}

// Lists asked for while others wait to be sent again each retry on their own: none waits behind
// another's delay, on a serial background queue as on the pool.
TEST(BackEndRequests, OverlappingListsRetryEachOnItsOwn) {
    constexpr auto kUnit = 100ms;
    constexpr size_t kLists = 8;
    for (const Background kind : {Background::Serial, Background::Pool}) {
        const char* label = kind == Background::Serial ? "serial" : "pool";
        RequestRig rig(kind);
        setListRetryDelayUnit(kUnit);
        // Every list fails twice, once at its first attempt and once at its second.
        std::atomic<size_t> sent{0};
        rig.session->setResponder([&](const OrvexTest::FakeSent&) {
            // The counter is raised and read in one step, so the first 16 requests fail whichever
            // thread sends them. First attempts go out at once, second ones after one unit and
            // third ones after three, so those 16 are the first and second attempts of the eight
            // lists.
            return ++sent <= 2 * kLists ? FakeAnswer::reply(503, "{}") : FakeAnswer::reply(200, "[]");
        });
        std::vector<std::unique_ptr<Probe>> probes;
        const auto begin = std::chrono::steady_clock::now();
        for (size_t index = 0; index < kLists; ++index) {
            probes.push_back(std::make_unique<Probe>());
            events::FetchLibraries fetch{probes.back()->completion<LibraryInfosResult>()};
            detail::handle(fetch, rig.channel);
        }
        for (const auto& probe : probes) {
            ASSERT_TRUE(probe->waitForCalls(1)) << label;
            EXPECT_EQ(probe->code(), 0) << label;
        }
        // One after the other, the waits alone would take 8 * (1 + 2) units.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 3 * kLists * kUnit / 2) << label;
        // Eight lists with three attempts each make 24 requests.
        EXPECT_EQ(sent.load(), 3 * kLists) << label;
    }
}

// The shut-down answers the caller with 16 at once; the retry that waited sends nothing more, and the
// background queue, serial or not, was never held by the wait.
TEST(BackEndRequests, AShutdownEndsAWaitingRetryAtOnce) {
    for (const Background kind : {Background::Serial, Background::Pool}) {
        const char* label = kind == Background::Serial ? "serial" : "pool";
        RequestRig rig(kind);
        // The first wait would last ten seconds. Finishing within two shows that the wait was
        // ended by the shut-down and did not simply run out.
        setListRetryDelayUnit(std::chrono::seconds(10));
        rig.session->script({FakeAnswer::reply(503, "{}")});
        Probe probe;
        events::FetchLibraries fetch{probe.completion<LibraryInfosResult>()};
        detail::handle(fetch, rig.channel);
        ASSERT_TRUE(rig.session->waitForSent(1)) << label;
        // Time for the 503 to be taken and the wait to begin, so that there is a waiting retry to
        // end.
        std::this_thread::sleep_for(20ms);
        const auto begin = std::chrono::steady_clock::now();
        // The caller is answered before the wait is ended, so the retry, once woken, finds nobody
        // left to answer. The destructor of the rig keeps the same order.
        CompletionHandlerRegistry::find(rig.channel.completions)
            ->failAllHandlers(predefinedError(kErrorManagerShut));
        detail::wakeRetryWaits(*rig.data);
        ASSERT_TRUE(probe.waitForCalls(1)) << label;
        EXPECT_EQ(probe.code(), 16) << label;
        // Time for the woken retry to send something or answer a second time, which the counts
        // below would reveal. The pause is part of the time measured.
        std::this_thread::sleep_for(50ms);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s) << label;
        EXPECT_EQ(rig.session->sentCount(), 1u) << label;
        EXPECT_EQ(probe.calls(), 1u) << label;
    }
}

} // namespace
