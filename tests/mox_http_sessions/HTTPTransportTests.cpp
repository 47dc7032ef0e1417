// The transport-independent rules that both platform sessions follow.

#include "HTTPTransport.h"
#include "OrvexMox/Error.h"
#include "OrvexMox/MoxErrorUtilities.h"

#include <gtest/gtest.h>

using namespace OrvexMox;

namespace {

// The status line yields no entry, and neither do the blank lines at the end. A header without a
// value is kept as empty, outer blanks and tabs are trimmed while inner ones stay, and surplus
// colons after the name are dropped but those within the value are not.
TEST(HTTPTransportTest, RawHeadersParseByLowerCaseNameWithRepeatsJoined) {
    const HTTPHeaders headers = parseRawResponseHeaders("HTTP/1.1 200 OK\r\n"
                                                        "X-Dup: a\r\n"
                                                        "x-DUP:b\r\n"
                                                        "Empty:\r\n"
                                                        "Spaced: \t value with  inner  \r\n"
                                                        "Colons::: c:d\r\n"
                                                        "\r\n\r\n");
    EXPECT_EQ(
        headers,
        (HTTPHeaders{{"x-dup", "a,b"}, {"empty", ""}, {"spaced", "value with  inner"}, {"colons", "c:d"}}));
    EXPECT_TRUE(parseRawResponseHeaders("").empty());
    // A lone CR or a lone LF ends a line just as the pair does.
    EXPECT_EQ(parseRawResponseHeaders("\nA: 1\rB: 2\n"), (HTTPHeaders{{"a", "1"}, {"b", "2"}}));
}

TEST(HTTPTransportTest, ContentLengthFallsBackOnAnythingButADecimalNumber) {
    struct Case {
        Optional<std::string> value;
        uint64_t expected;
    };
    // The fallback is 7, a value no valid row expects, so a row cannot pass by accident. The
    // largest 64-bit value is still taken; one more overflows and falls back instead of wrapping
    // round to 0. Blanks around the digits are allowed, but a sign or trailing letters are not.
    const Case cases[] = {{std::string("1234"), 1234},
                          {std::string(" 42 "), 42},
                          {std::string("0"), 0},
                          {std::string("18446744073709551615"), 18446744073709551615ull},
                          {std::string("5000000000"), 5000000000ull},
                          {std::string("18446744073709551616"), 7},
                          {std::string("abc"), 7},
                          {std::string("-1"), 7},
                          {std::string("12abc"), 7},
                          {std::string(""), 7},
                          {{}, 7}};
    for (const Case& c : cases) {
        // Names the absent value differently from the empty one, as both rows expect 7.
        SCOPED_TRACE(c.value.valueOr("<absent>"));
        EXPECT_EQ(contentLengthOr(c.value, 7), c.expected);
    }
}

TEST(HTTPTransportTest, HeaderLinesMustStayOneLine) {
    EXPECT_TRUE(isAcceptableRequestHeader("token", "abc"));
    EXPECT_TRUE(isAcceptableRequestHeader("X-Empty", ""));
    EXPECT_TRUE(isAcceptableRequestHeader("X-Colon-In-Value", "a: b"));
    EXPECT_FALSE(isAcceptableRequestHeader("token", "abc\r\nX-Other: 1"));
    EXPECT_FALSE(isAcceptableRequestHeader("token", "abc\nX-Other: 1"));
    EXPECT_FALSE(isAcceptableRequestHeader("token", "abc\r"));
    // The explicit length carries the NUL into the string; built from the literal alone it would
    // end after "a".
    EXPECT_FALSE(isAcceptableRequestHeader("token", std::string("a\0b", 3)));
    EXPECT_FALSE(isAcceptableRequestHeader("X-A\r\nX-B", "v"));
    // A colon in the name would move the point where name and value divide, while one in the value
    // does no harm.
    EXPECT_FALSE(isAcceptableRequestHeader("X-A: b", "v"));
    EXPECT_FALSE(isAcceptableRequestHeader("", "v"));
    // Every transport must be able to convert the line.
    EXPECT_TRUE(isAcceptableRequestHeader("X-Name", "caf\xc3\xa9"));
    // The byte 0xE9 opens a multi-byte sequence in UTF-8, and here nothing follows it. The next
    // row is the three-byte form of a surrogate, which UTF-8 forbids, and 0xFF in the last row
    // occurs in no UTF-8 text.
    EXPECT_FALSE(isAcceptableRequestHeader("X-Name", "caf\xe9"));
    EXPECT_FALSE(isAcceptableRequestHeader("X-Name", "\xed\xa0\x80"));
    EXPECT_FALSE(isAcceptableRequestHeader("X-\xff", "v"));
}

TEST(HTTPTransportTest, OriginsCompareSchemeHostAndPort) {
    EXPECT_TRUE(isSameOrigin("http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b?c"));
    EXPECT_TRUE(isSameOrigin("http://Host/a", "HTTP://host:80/b"));
    EXPECT_TRUE(isSameOrigin("https://host/a", "https://user@host:443/"));
    EXPECT_FALSE(isSameOrigin("http://127.0.0.1:8080/a", "http://localhost:8080/a"));
    EXPECT_FALSE(isSameOrigin("http://host:8080/a", "http://host:8081/a"));
    EXPECT_FALSE(isSameOrigin("https://host/a", "http://host/a"));
    EXPECT_FALSE(isSameOrigin("http://host/a", "http://host.evil.example/a"));
    // The colons within the brackets belong to the address; only one after the closing bracket
    // starts a port.
    EXPECT_TRUE(isSameOrigin("http://[::1]:8080/a", "http://[::1]:8080/b"));
    EXPECT_FALSE(isSameOrigin("http://[::1]/a", "http://[::1]:8080/b"));
}

TEST(HTTPTransportTest, OnlyHttpAndHttpsAreTransportSchemes) {
    struct Case {
        const char* url;
        bool taken;
    };
    // The whole scheme has to match in either case, so a longer one that merely begins with "http"
    // is turned down, as is a URL without a scheme.
    const Case cases[] = {{"http://host/a", true},      {"HTTPS://host/a", true},
                          {"file:///etc/hosts", false}, {"gopher://host:70/_x", false},
                          {"dict://host/d:x", false},   {"httpx://host/", false},
                          {"//host/a", false},          {"", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(isHTTPOrHTTPSURL(c.url), c.taken) << c.url;
    }
}

TEST(HTTPTransportTest, AContentLengthHoldsOnlyAsOneDecimalNumberWithoutATransferEncoding) {
    struct Case {
        HTTPHeaders headers;
        bool fault;
    };
    // Repeated headers reach this check joined by commas, so "5,5" is the same length stated twice
    // and holds, while "3,5" contradicts itself. "5," has an empty second part and fails. A single
    // length is also a fault beside a transfer encoding, because the two would frame the body
    // differently.
    const Case cases[] = {{{}, false},
                          {{{"content-length", "5"}}, false},
                          {{{"content-length", "0"}}, false},
                          {{{"content-length", "5,5"}}, false},
                          {{{"content-length", " 5 , 5"}}, false},
                          {{{"content-length", "3,5"}}, true},
                          {{{"content-length", "5,5,6"}}, true},
                          {{{"content-length", "5,"}}, true},
                          {{{"content-length", "abc"}}, true},
                          {{{"content-length", "-1"}}, true},
                          {{{"content-length", "+5"}}, true},
                          {{{"content-length", ""}}, true},
                          {{{"content-length", "18446744073709551616"}}, true},
                          {{{"content-length", "5"}, {"transfer-encoding", "chunked"}}, true},
                          {{{"transfer-encoding", "chunked"}}, false},
                          {{{"x-length", "3,5"}}, false}};
    for (const Case& c : cases) {
        const auto found = c.headers.find("content-length");
        // Shows both headers that decide the row, since several rows share the same length.
        SCOPED_TRACE((found == c.headers.end() ? "none" : found->second) +
                     (c.headers.count("transfer-encoding") ? " chunked" : ""));
        EXPECT_EQ(contentLengthFault(c.headers) != nullptr, c.fault);
    }
}

TEST(HTTPTransportTest, FailuresBecomeTheirMoxErrorsOverAnHTTPError) {
    struct Case {
        HTTPTransportFailure failure;
        int32_t code;
        const char* description;
    };
    const Case cases[] = {{HTTPTransportFailure::Timeout, 76, "Timeout"},
                          {HTTPTransportFailure::TimeoutBeforeSending, 76, "Timeout"},
                          {HTTPTransportFailure::ConnectionLost, 77, "Connection lost"},
                          {HTTPTransportFailure::NameNotResolved, 81, "Cannot resolve domain"},
                          {HTTPTransportFailure::Cancelled, 39, "Operation was canceled"},
                          {HTTPTransportFailure::Other, 47, "Unexpected http response"}};
    const auto cause = makeMoxError(kMoxErrorInvalidPath, "cause");
    for (const Case& c : cases) {
        const auto error = makeHTTPTransportError(c.failure, nullptr, cause);
        EXPECT_TRUE(isMoxErrorWithCode(error, c.code));
        EXPECT_EQ(error->description(), c.description);
        // Fatal, because the next line goes one level deeper through this pointer.
        ASSERT_TRUE(isHTTPError(error->underlyingError()));
        EXPECT_EQ(error->underlyingError()->underlyingError(), cause);
        // Both time-outs share the same code and description, so only this mark tells them apart.
        EXPECT_EQ(isTimeoutBeforeSending(error), c.failure == HTTPTransportFailure::TimeoutBeforeSending);
    }
    // Only the transport's own mark tells; a time-out made anywhere else may have reached the service.
    EXPECT_FALSE(isTimeoutBeforeSending(makeMoxError(kMoxErrorTimeout, "Timeout")));
    EXPECT_FALSE(isTimeoutBeforeSending(nullptr));
}

} // namespace
