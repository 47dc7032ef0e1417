#include "../support/FakeHTTPSession.h"
#include "OrvexMox/EnhancedHTTPSession.h"
#include "OrvexMox/HTTPSessionCommons.h"
#include "OrvexMox/JSONValue.h"

#include <gtest/gtest.h>

using namespace OrvexMox;

namespace {

// A session whose only own operation is createRequest; everything else is the base's.
class MinimalSession : public HTTPSession {
public:
    // Counts and remembers the arguments before handing over to a fresh fake session. A call
    // refused by the base therefore leaves created at 0, while one that gets through shows which
    // method and URL arrived.
    std::shared_ptr<HTTPRequest> createRequest(const std::string& method, const std::string& url) override {
        ++created;
        lastMethod = method;
        lastUrl = url;
        return OrvexTest::FakeHTTPSession::make()->createRequest(method, url);
    }
    void setDefaultHeader(const std::string&, const std::string&) override {}
    void setAuthToken(const std::string&) override {}
    void setAuthTokenRefreshHandler(HTTPAuthTokenRefreshHandler) override {}

    int created = 0;
    std::string lastMethod;
    std::string lastUrl;
};

// Overrides the setters and invoke but neither setProperty nor the getters, so calls to those
// reach the base's versions. invoke gives back a null context, so a test must not use its result.
class BareRequest : public HTTPRequest {
public:
    void setHeader(const std::string&, const std::string&) override {}
    void setData(const std::string&, const Optional<std::string>&) override {}
    void setDataFile(const std::string&, const Optional<std::string>&) override {}
    void setDataHandler(const HTTPDataHandler&) override {}
    void setResultFile(const std::string&) override {}
    std::shared_ptr<HTTPTransferContext> invoke(const HTTPCompletionHandler&,
                                                const HTTPProgressHandler&) override {
        return nullptr;
    }
};

TEST(HTTPSessionBase, RequestWithOptionsRefusesFlagsWith58) {
    MinimalSession session;
    std::shared_ptr<Error> error;

    // The flag alone is enough for a refusal, and created staying at 0 shows that the refusal
    // comes before any request is made.
    EXPECT_EQ(session.requestWithOptions("GET", "/a", true, &error), nullptr);
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorUnsupportedRequestOption));
    EXPECT_EQ(session.created, 0);

    error.reset();
    // Here the flag argument is false and only the options record carries a flag, which must be
    // refused with the same code.
    HTTPRequestOptions refused;
    refused.flag = true;
    EXPECT_EQ(session.requestWithOptions("GET", "/a", false, refused, &error), nullptr);
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorUnsupportedRequestOption));
    EXPECT_EQ(session.created, 0);

    // A clear options record passes the flag on unchanged.
    error.reset();
    EXPECT_EQ(session.requestWithOptions("GET", "/a", true, HTTPRequestOptions{}, &error), nullptr);
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorUnsupportedRequestOption));

    // No error out: still refused, no crash.
    EXPECT_EQ(session.requestWithOptions("GET", "/a", true, nullptr), nullptr);

    // Without this reset the error left by an earlier refusal would make the null check below fail
    // even when the call succeeds.
    error.reset();
    EXPECT_NE(session.requestWithOptions("PUT", "/b", false, HTTPRequestOptions{}, &error), nullptr);
    EXPECT_EQ(error, nullptr);
    // This count also covers the two refusals above that had no check of their own: 1 means that
    // none of the four refused calls reached createRequest.
    EXPECT_EQ(session.created, 1);
    EXPECT_EQ(session.lastMethod, "PUT");
    EXPECT_EQ(session.lastUrl, "/b");
}

TEST(HTTPSessionBase, BaseAnswers) {
    MinimalSession session;
    EXPECT_EQ(session.maxConcurrentRequests(), 5u);
    const std::string first = session.generateRequestId();
    EXPECT_EQ(first.size(), 36u);
    EXPECT_NE(first, session.generateRequestId());

    BareRequest request;
    // The base accepts a property without keeping it: getProperties is still empty further down.
    request.setProperty("isBlockTransferUrl", "1");
    EXPECT_FALSE(request.getHeader("x").isValid());
    EXPECT_EQ(request.getUrl(), "");
    EXPECT_EQ(request.getHTTPMethod(), "");
    EXPECT_TRUE(request.getHeaders().empty());
    EXPECT_TRUE(request.getProperties().empty());

    OrvexTest::FakeHTTPResponse response(200);
    // The qualified name switches off virtual dispatch, so the base's getHeaders runs even if the
    // fake has its own.
    EXPECT_TRUE(response.HTTPResponse::getHeaders().empty());
}

TEST(ParsedURL, SplitsIntoFiveComponents) {
    // Each component keeps its delimiter: the colon stays with the scheme, the slashes with the
    // authority, "?" with the query and "#" with the fragment. Joining the five in order gives the
    // input back.
    const auto url = parseURL("https://host:8080/a/b?x=1#frag");
    EXPECT_EQ(url.scheme(), "https:");
    EXPECT_EQ(url.authority(), "//host:8080");
    EXPECT_EQ(url.path(), "/a/b");
    EXPECT_EQ(url.query(), "?x=1");
    EXPECT_EQ(url.fragment(), "#frag");
    EXPECT_EQ(url.end, url.text.size());

    const auto relative = parseURL("/libraries/L1?permanent=true");
    EXPECT_EQ(relative.scheme(), "");
    EXPECT_EQ(relative.authority(), "");
    EXPECT_EQ(relative.path(), "/libraries/L1");
    EXPECT_EQ(relative.query(), "?permanent=true");

    // Only letters and digits make a scheme.
    for (const char* text : {"a+b:c", "a-b:c", "a.b:c", "1a:b"}) {
        // "1a:b" fails for another reason than the rest: a digit is allowed in a scheme but not as
        // its first character. In each case the colon simply stays in the path.
        EXPECT_EQ(parseURL(text).scheme(), "") << text;
        EXPECT_EQ(parseURL(text).path(), text) << text;
    }
    // Letters and two slashes without a colon: a path, no authority.
    EXPECT_EQ(parseURL("abc//def").authority(), "");
    EXPECT_EQ(parseURL("abc//def").path(), "abc//def");
    EXPECT_EQ(parseURL("").path(), "");
}

TEST(ResolveURL, RFC3986Examples) {
    // The base path is "/b/c/d;p". A relative path replaces its last segment, so "g" is first
    // merged to "/b/c/g" and dot segments are removed after that.
    const auto base = parseURL("http://a/b/c/d;p?q");
    // Some rows traced: "../../../g" merges to "/b/c/../../../g", and the ".." left over at the
    // root is dropped, giving "/g". In "g;x=1/../y" the ".." removes the whole segment "g;x=1".
    // Dots after "?" or "#" are left alone. "http:g" keeps its own scheme and is not merged,
    // although the base has the same one.
    const std::pair<const char*, const char*> cases[] = {
        // Normal examples (section 5.4.1).
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples (section 5.4.2).
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
    };
    for (const auto& [reference, expected] : cases) {
        EXPECT_EQ(resolveURL(base, parseURL(reference)).text, expected) << "reference: " << reference;
    }
}

// The base's "/api/v1" is lost completely in the first case. Dropping the leading slash would not
// keep all of it either: "libraries/L1" would replace "v1" and give "/api/libraries/L1".
TEST(ResolveURL, ServicePaths) {
    // A path beginning with a slash replaces the base's path; the empty reference drops the fragment.
    EXPECT_EQ(resolveURL(parseURL("http://127.0.0.1:4711/api/v1"), parseURL("/libraries/L1")).text,
              "http://127.0.0.1:4711/libraries/L1");
    EXPECT_EQ(resolveURL(parseURL("http://h/p?q#f"), parseURL("")).text, "http://h/p?q");
    // A base with an authority and no path merges under "/".
    EXPECT_EQ(resolveURL(parseURL("http://h"), parseURL("x")).text, "http://h/x");
    // An absolute reference keeps its own scheme and host.
    EXPECT_EQ(resolveURL(parseURL("http://h/p"), parseURL("HTTPS://Other/q")).text, "HTTPS://Other/q");
}

TEST(HTTPSessionCommons, HTTPSTestAndCaseCopies) {
    EXPECT_TRUE(isHTTPS(parseURL("https://h/")));
    EXPECT_TRUE(isHTTPS(parseURL("HtTpS://h/")));
    EXPECT_FALSE(isHTTPS(parseURL("http://h/")));
    // Guards against a mere prefix comparison, which would accept "httpsx".
    EXPECT_FALSE(isHTTPS(parseURL("httpsx://h/")));
    EXPECT_FALSE(isHTTPS(parseURL("/relative")));

    // The two bytes of the UTF-8 letter must come through unchanged; only ASCII letters are
    // converted. The "x" also ends the hex escape, whereas a letter from a to f there would be
    // read as part of it.
    EXPECT_EQ(toUpperCopy("delete \xC3\xA9x"), "DELETE \xC3\xA9X");
    EXPECT_EQ(toLowerASCII("Content-LENGTH"), "content-length");
}

TEST(HTTPSessionCommons, ProcessWideFactory) {
    std::vector<std::string> seen;
    auto fake = OrvexTest::FakeHTTPSession::make();
    // The lambda refers to the locals seen and fake, so it must not stay installed once this test
    // has returned. The setter hands back the factory that was installed before.
    auto previous = setHTTPSessionFactory([&](const std::string& url, const std::string& second,
                                              const std::string& agent) -> std::shared_ptr<HTTPSession> {
        seen = {url, second, agent};
        return fake;
    });
    EXPECT_EQ(createHTTPSession("http://h", "app", "agent"), fake);
    EXPECT_EQ(seen, (std::vector<std::string>{"http://h", "app", "agent"}));

    auto enhanced = createEnhancedHTTPSession("http://h", "app", "agent");
    ASSERT_NE(enhanced, nullptr);
    EXPECT_EQ(enhanced->maxConcurrentRequests(), fake->maxConcurrentRequests());

    // A null factory is stored as an empty std::function, so the failure shows only when a session
    // is created, as std::bad_function_call.
    setHTTPSessionFactory(nullptr);
    EXPECT_THROW(createHTTPSession("http://h", "", ""), std::bad_function_call);
    setHTTPSessionFactory(previous);
}

} // namespace

namespace {

TEST(HTTPSessionCommons, JSONObjectAsRequestBody) {
    auto session = OrvexTest::FakeHTTPSession::make(OrvexTest::FakeHTTPSession::Delivery::Inline);
    auto request = session->createRequest("POST", "/x");
    // The value is an int64_t, and the body checked below is compact JSON with a plain 1 and no
    // spaces.
    setJSONData(request, JSONObject({{"a", JSONValue(int64_t{1})}}), std::string("application/json"));
    request->invoke([](const auto&, const auto&) {}, nullptr);
    EXPECT_EQ(session->sent()[0].data, R"({"a":1})");
    EXPECT_EQ(session->sent()[0].contentType.value(), "application/json");
}

} // namespace
