/*
 * Tests the request object that records what is set on it, the batch body written from such
 * requests, and the parser that turns reply text back into a response. A recorded request is not
 * sent by itself: buildBatchRequestBody writes several into one multipart body. The expected
 * bodies are compared byte by byte, since line ends and boundaries are part of the format.
 */
#include "../support/CapturingLogger.h"
#include "OrvexMox/EnhancedHTTPRequest.h"

#include <gtest/gtest.h>

using namespace OrvexMox;

namespace {

TEST(EnhancedHTTPRequest, RecordsWhatIsSetOnIt) {
    EnhancedHTTPRequest request("patch", "/a?b");
    EXPECT_EQ(request.getHTTPMethod(), "PATCH");
    EXPECT_EQ(request.getUrl(), "/a?b");
    request.setHeader("X-Thing", "1");
    // Header names are matched without regard to case.
    EXPECT_EQ(request.getHeader("x-thing").value(), "1");
    EXPECT_EQ(request.getHeader("X-THING").value(), "1");
    request.setProperty("Mode", "m");
    // A property set as "Mode" is found under the lower-case key.
    EXPECT_EQ(request.getProperties().at("mode"), "m");

    // An empty content type sets no header, whereas a non-empty one fills Content-Type.
    request.setData("{}", std::string());
    EXPECT_FALSE(request.getHeader("content-type").isValid());
    request.setData("{}", std::string("application/json"));
    EXPECT_EQ(request.getHeader("Content-Type").value(), "application/json");
    EXPECT_EQ(request.body(), "{}");
}

TEST(EnhancedHTTPRequest, UnsupportedOperationsOnlyLog) {
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    EnhancedHTTPRequest request("GET", "/");
    bool called = false;
    // The call returns null and drops the handler without running it, so a caller cannot wait for
    // a completion here.
    EXPECT_EQ(request.invoke([&](const auto&, const auto&) { called = true; }, nullptr), nullptr);
    request.setResultFile("x");
    EXPECT_FALSE(called);
    const auto records = logger.recordsInDomain("mox.assertion.fail");
    ASSERT_EQ(records.size(), 2u);
    // Compares from "Assertion failed" onwards, leaving out whatever the logger puts in front.
    EXPECT_EQ(records[0].message.substr(records[0].message.find("Assertion failed")),
              "Assertion failed: false -- Not implemented, this is not required for now.");
}

TEST(BatchRequestBody, ExactBytes) {
    auto one = std::make_shared<EnhancedHTTPRequest>("get", "/x");
    // After "GET /x" come three line ends: one closes the request line, one is the blank line
    // before the empty body, and one belongs to the closing boundary.
    EXPECT_EQ(buildBatchRequestBody({one}, "B"),
              "--B\r\nContent-Type: application/http\r\n\r\nGET /x\r\n\r\n\r\n--B--\r\n");

    auto two = std::make_shared<EnhancedHTTPRequest>("POST", "/y");
    two->setHeader("Accept", "*/*");
    two->setData("{\"a\":1}", {});
    // Header names are written in lower case, and the parts keep the order of the list.
    EXPECT_EQ(buildBatchRequestBody({one, two}, "B"),
              "--B\r\nContent-Type: application/http\r\n\r\nGET /x\r\n\r\n"
              "\r\n--B\r\nContent-Type: application/http\r\n\r\nPOST /y\r\naccept: */*\r\n\r\n{\"a\":1}"
              "\r\n--B--\r\n");
}

TEST(ParseEnhancedHTTPResponse, ReplyTexts) {
    auto response =
        parseEnhancedHTTPResponse("HTTP/1.1 201 Created\r\nLocation: /j/1\r\nX-A:  v \r\n\r\nbody\r\n");
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->statusCode(), 201);
    EXPECT_EQ(response->getHeader("location").value(), "/j/1");
    EXPECT_EQ(response->getHeader("x-a").value(), "v");
    EXPECT_EQ(response->getData(), "body\r\n");
    // Four letters plus the final CR and LF make 6; the body is kept as it is, without trimming.
    EXPECT_EQ(response->contentLength(), 6u);
    // The parsed headers are reached by name through getHeader; the map from getHeaders stays
    // empty.
    EXPECT_TRUE(response->getHeaders().empty());

    // Bare line feeds and a missing reason phrase are accepted.
    auto bare = parseEnhancedHTTPResponse("HTTP/1.0 404\n\n");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->statusCode(), 404);
    EXPECT_EQ(bare->getData(), "");

    // The last text lacks the blank line that ends the headers, so it is refused as incomplete.
    for (const char* bad : {"", "not http", "HTTP/1.1 20 OK\r\n\r\n", "HTTP/2 200 OK\r\n\r\n",
                            "HTTP/1.1 200 OK\r\nNo colon\r\n\r\n", "HTTP/1.1 200 OK\r\nA: b\r\n"}) {
        EXPECT_EQ(parseEnhancedHTTPResponse(bad), nullptr) << bad;
    }
    // Builds 257 well-formed headers, a number the parser must refuse.
    std::string many = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 257; ++i) {
        many += "H" + std::to_string(i) + ": v\r\n";
    }
    EXPECT_EQ(parseEnhancedHTTPResponse(many + "\r\n"), nullptr);
}

} // namespace
