/*
 * Checks the reading of library process messages and the address rule as plain functions on text,
 * with no process, queue or messaging involved. readQueryResponse answers on two levels: an empty
 * optional means the text is not JSON, while a filled one holds either a ProcessInfo or an error
 * with a code. The tests take these levels in turn, then the version numbers and equality of
 * ProcessInfo, and finally the address check on its own. They share no state and can run in any
 * order.
 */
#include "ipc/LibraryProcessMessages.h"
#include "ipc/RequestInfo.h"
#include "ipc/ServiceAddress.h"

#include <gtest/gtest.h>

namespace {

using namespace _orvexLumoLib;

TEST(LibraryProcessMessages, TypesAndQueryPayload) {
    // The literals are spelled out because they are what goes over the wire. FakeIpcc compares
    // against the same query literal, so a changed constant would also leave its query count at 0.
    EXPECT_EQ(kQueryRequestMessageType, "corvid.SuiteMessage.lumolibraries.api.QueryRequest");
    EXPECT_EQ(kQueryResponseMessageType, "corvid.SuiteMessage.lumolibraries.api.QueryResponse");
    EXPECT_EQ(kServiceInitializedMessageType, "corvid.SuiteMessage.lumolibraries.service.Initialized");
    EXPECT_EQ(kServiceShutdownNotificationMessageType,
              "corvid.SuiteMessage.lumolibraries.service.ShutdownNotification");
    EXPECT_EQ(queryRequestPayload(), "{\"apiVersion\": 3}");
    EXPECT_EQ(queryRequestPayload().size(), 17u);
    // Two calls have to return the same object, so a caller may keep a reference to the payload.
    EXPECT_EQ(&queryRequestPayload(), &queryRequestPayload());
}

struct Judged {
    const char* payload;
    int32_t code; // 0: success
};

// The judging order: an update word first ("client" 45, "server" 46, any other 43), then a missing
// host name or token (43), then an address that is not http on this machine (43).
TEST(LibraryProcessMessages, QueryResponsesAreJudgedInOrder) {
    // Rows with two faults fix the order: "client" without any address gives 45 and not 43, so the
    // word is judged before the missing fields. "Client" gives 43 despite a good address, so case
    // counts. In the UTF-8 rows, \xff can occur nowhere and \xc3 alone is an unfinished sequence,
    // while \xc3\xa9 is one complete character and passes.
    const Judged cases[] = {
        {R"({"serviceHostname": "http://127.0.0.1:5000", "serviceToken": "t"})", 0},
        {R"({})", 43},
        {R"({"serviceHostname": "http://127.0.0.1:5000"})", 43},
        {R"({"serviceToken": "t"})", 43},
        {R"({"serviceHostname": "", "serviceToken": "t"})", 43},
        {R"({"updateRequired": "client", "serviceHostname": "http://127.0.0.1:5000", "serviceToken": "t"})",
         45},
        {R"({"updateRequired": "client"})", 45},
        {R"({"updateRequired": "server", "serviceHostname": "http://127.0.0.1:5000", "serviceToken": "t"})",
         46},
        {R"({"updateRequired": "server"})", 46},
        // Any other word is not a success with an empty address.
        {R"({"updateRequired": "later"})", 43},
        {R"({"updateRequired": "Client", "serviceHostname": "http://127.0.0.1:5000", "serviceToken": "t"})",
         43},
        // A mistyped word keeps the default, the empty word.
        {R"({"updateRequired": 1, "serviceHostname": "http://127.0.0.1:5000", "serviceToken": "t"})", 0},
        {R"({"serviceHostname": "http://example.com:5000", "serviceToken": "t"})", 43},
        {R"({"serviceHostname": "https://127.0.0.1:5000", "serviceToken": "t"})", 43},
        {R"({"serviceHostname": 5000, "serviceToken": "t"})", 43},
        // Text that is not UTF-8 could go into no request.
        {"{\"serviceHostname\": \"http://127.0.0.1:5000/\xff\", \"serviceToken\": \"t\"}", 43},
        {"{\"serviceHostname\": \"http://127.0.0.1:5000\", \"serviceToken\": \"t\xc3\"}", 43},
        {"{\"serviceHostname\": \"http://127.0.0.1:5000\", \"serviceToken\": \"t\xc3\xa9\"}", 0},
        // JSON that is not an object reads as the defaults.
        {R"([{"serviceHostname": "http://127.0.0.1:5000", "serviceToken": "t"}])", 43},
        {R"(12)", 43},
        {R"("text")", 43},
        {R"(null)", 43},
    };
    for (const Judged& c : cases) {
        const auto result = readQueryResponse(c.payload);
        // Every row is valid JSON, even 12 and null, so the outer optional must be filled. It is
        // asserted because the next line dereferences it.
        ASSERT_TRUE(result) << c.payload;
        EXPECT_EQ(result->isValid() ? 0 : result->error()->code(), c.code) << c.payload;
    }
}

TEST(LibraryProcessMessages, TextThatIsNotJsonIsNotAnAnswer) {
    // Empty, cut off, plain words, and an object with a trailing comma, which strict JSON forbids.
    // The difference from code 43 matters to the resolver: such text does not end a request, which
    // goes on querying until it runs out with code 20.
    for (const char* payload : {"", "{", "not json", "{\"serviceHostname\": \"http://127.0.0.1:1\",}"}) {
        EXPECT_FALSE(readQueryResponse(payload)) << payload;
    }
}

TEST(LibraryProcessMessages, VersionsTakeIntegersAndRoundDecimalsElseKeepThree) {
    // The argument is spliced in right after the token, so it has to be empty or start with a
    // comma.
    const auto read = [](const std::string& versions) {
        const auto result = readQueryResponse(
            R"({"serviceHostname": "http://127.0.0.1:1", "serviceToken": "t")" + versions + "}");
        EXPECT_TRUE(result && result->isValid()) << versions;
        // A failed read returns zeros, not threes, so it cannot pass for the defaults checked
        // below. EXPECT is used above because ASSERT returns without a value, which a lambda
        // returning ProcessInfo does not allow.
        return result && result->isValid() ? result->value() : ProcessInfo{};
    };
    const ProcessInfo defaults = read("");
    EXPECT_EQ(defaults, (ProcessInfo{"http://127.0.0.1:1", "t", 3, 3, 3}));
    const ProcessInfo given = read(R"(, "apiVersion": 15, "apiMinVersion": 6, "apiMaxVersion": 16)");
    EXPECT_EQ(given.apiVersion, 15);
    EXPECT_EQ(given.apiMinVersion, 6);
    EXPECT_EQ(given.apiMaxVersion, 16);
    // Halves go away from zero: 4.5 becomes 5 and -2.5 becomes -3. Rounding to even would give 4
    // and -2, and adding 0.5 and taking the floor would give -2 for the last. 4.49 shows that
    // values below the half go down.
    const ProcessInfo rounded = read(R"(, "apiVersion": 4.5, "apiMinVersion": 4.49, "apiMaxVersion": -2.5)");
    EXPECT_EQ(rounded.apiVersion, 5);
    EXPECT_EQ(rounded.apiMinVersion, 4);
    EXPECT_EQ(rounded.apiMaxVersion, -3);
    // A wrong type is not converted: the string "15" is not parsed and true does not become 1.
    // Each field falls back to 3 by itself and the answer as a whole stays valid.
    const ProcessInfo mistyped =
        read(R"(, "apiVersion": "15", "apiMinVersion": true, "apiMaxVersion": null)");
    EXPECT_EQ(mistyped.apiVersion, 3);
    EXPECT_EQ(mistyped.apiMinVersion, 3);
    EXPECT_EQ(mistyped.apiMaxVersion, 3);
}

TEST(LibraryProcessMessages, ProcessInfoEqualityTakesAllFiveFields) {
    const ProcessInfo base{"http://127.0.0.1:1", "t", 3, 4, 5};
    EXPECT_EQ(base, base);
    // A ProcessInfo made in code starts with zeros; the threes come only from reading a response.
    EXPECT_EQ(ProcessInfo{}, (ProcessInfo{"", "", 0, 0, 0}));
    // Each value differs from base in exactly one field, so a comparison that left a field out
    // would fail on that row.
    for (ProcessInfo changed :
         {ProcessInfo{"http://127.0.0.1:2", "t", 3, 4, 5}, ProcessInfo{"http://127.0.0.1:1", "u", 3, 4, 5},
          ProcessInfo{"http://127.0.0.1:1", "t", 9, 4, 5}, ProcessInfo{"http://127.0.0.1:1", "t", 3, 9, 5},
          ProcessInfo{"http://127.0.0.1:1", "t", 3, 4, 9}}) {
        EXPECT_NE(changed, base);
    }
}

TEST(ServiceAddress, OnlyHttpOnThisMachine) {
    for (const char* address :
         {"http://127.0.0.1:5000", "http://127.0.0.1", "http://127.0.0.1/", "HTTP://127.0.0.1:5000/base",
          "http://127.1.2.3:80", "http://localhost:8080", "http://LocalHost", "http://[::1]:5000"}) {
        EXPECT_TRUE(isLoopbackHTTPAddress(address)) << address;
    }
    for (const char* address : {"",
                                "127.0.0.1:5000",
                                "//127.0.0.1:5000",
                                "https://127.0.0.1:5000",
                                "ftp://127.0.0.1",
                                "http://",
                                "http://example.com",
                                "http://10.0.0.1:5000",
                                "http://128.0.0.1",
                                "http://127.0.0",
                                "http://127.0.0.1.5",
                                "http://127.0.0.256",
                                "http://0127.0.0.1",
                                "http://127.0.0.1:0",
                                "http://127.0.0.1:65536",
                                "http://127.0.0.1:",
                                "http://127.0.0.1:50a0",
                                "http://user@127.0.0.1",
                                "http://127.0.0.1@example.com",
                                "http://127.0.0.1.example.com",
                                "http://localhost.example.com",
                                "http://[::2]:5000",
                                "http://[::1",
                                "http://127.0.0.1 /",
                                "http://127.0.0.1\r\nX: y",
                                "http:/127.0.0.1",
                                "http:127.0.0.1"}) {
        EXPECT_FALSE(isLoopbackHTTPAddress(address)) << address;
    }
}

} // namespace
