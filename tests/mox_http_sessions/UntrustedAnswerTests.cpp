// The platform session against a server that misbehaves on purpose: whatever it sends, the session
// hands out no local file, ends every exchange in time, and reports no cut body as a success.

#include "../support/ScriptedHTTPServer.h"
#include "OrvexMox/DataBuffer.h"
#include "OrvexMox/FileSystemUtilities.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "SessionTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace OrvexMox;
using namespace OrvexMoxTest;

namespace {

constexpr char kOK[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
constexpr char kChunkedHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

std::string redirectTo(const std::string& location, int status = 302) {
    return "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Runs one request to its end; false when it does not end in time.
bool run(const std::shared_ptr<HTTPRequest>& request, Exchange& exchange) {
    const auto transfer = request->invoke(exchange.completion(), exchange.progress());
    return transfer && exchange.wait();
}

std::string fileURL(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path.front() == '/' ? "file://" + path : "file:///" + path;
}

class UntrustedAnswerTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!localFile.empty()) {
            FileSystemUtilities::deleteItemAtPath(localFile, nullptr);
        }
    }

    // A local file whose content the session must never hand out.
    std::string writeLocalFile() {
        localFile = FileSystemUtilities::generateUniqueTemporaryPath();
        EXPECT_TRUE(
            FileSystemUtilities::writeDataToPath(DataBuffer::make(std::string(kSecret)), localFile, nullptr));
        return localFile;
    }

    static constexpr char kSecret[] = "local-secret-7f3a";
    std::string localFile;
};

TEST_F(UntrustedAnswerTest, RequestsAndRedirectsGoOnlyToHttpAndHttps) {
    const std::string secretURL = fileURL(writeLocalFile());
    ScriptedHTTPServer other(ScriptedHTTPServer::Replies{{"/ok", {kOK}}});
    const std::string port = std::to_string(other.port());
    const std::string kNoAddress = "http://[::1";
    const std::string targets[] = {secretURL, "gopher://127.0.0.1:" + port + "/_chosen%20bytes",
                                   "dict://127.0.0.1:" + port + "/d:chosen", "ftp://127.0.0.1:" + port + "/x",
                                   // The next exchange must not inherit this one's failure.
                                   kNoAddress};
    // The transport follows the redirects of changes itself, and those of reads where the platform
    // does: each way refuses the same targets.
    struct Hop {
        const char* method;
        int status;
    };
    const Hop hops[] = {{"GET", 302}, {"POST", 302}, {"POST", 307}, {"PATCH", 303}, {"PATCH", 308}};
    // One session for every row: a refused redirect leaves it fit for the next request.
    const auto session = makeSession(other.url(""));
    ASSERT_TRUE(session);
    for (const Hop& hop : hops) {
        for (const std::string& target : targets) {
            SCOPED_TRACE(std::string(hop.method) + " " + std::to_string(hop.status) + " to " + target);
            ScriptedHTTPServer server(ScriptedHTTPServer::Replies{{"/go", {redirectTo(target, hop.status)}}});
            const std::size_t before = other.targets().size();
            auto request = session->createRequest(hop.method, server.url("/go"));
            if (std::string(hop.method) != "GET") {
                request->setData(std::string("{}"), std::string("application/json"));
            }
            Exchange exchange;
            ASSERT_TRUE(run(request, exchange));
            EXPECT_EQ(exchange.completions(), 1);
            EXPECT_FALSE(exchange.response());
            // An address that cannot be made out fails as WinHTTP or libcurl finds it; any other is
            // refused by the transport.
            if (target != kNoAddress) {
                EXPECT_TRUE(isMoxErrorWithCode(exchange.error(), 47))
                    << describeErrorWithComponents(exchange.error());
            }
            EXPECT_TRUE(exchange.error());
            EXPECT_EQ(describeErrorWithComponents(exchange.error()).find(kSecret), std::string::npos);
            EXPECT_EQ(other.targets().size(), before);

            Exchange next;
            ASSERT_TRUE(run(session->createRequest("GET", other.url("/ok")), next));
            ASSERT_TRUE(next.response()) << describeErrorWithComponents(next.error());
            EXPECT_EQ(next.response()->getData(), "hello");
        }
        // Followed: to another host, and to a path of the same one.
        for (const bool relative : {false, true}) {
            SCOPED_TRACE(std::string(hop.method) + " " + std::to_string(hop.status) +
                         (relative ? " to a path" : " to http"));
            ScriptedHTTPServer server(ScriptedHTTPServer::Replies{
                {"/go", {redirectTo(relative ? "/here" : other.url("/ok"), hop.status)}}, {"/here", {kOK}}});
            auto request = session->createRequest(hop.method, server.url("/go"));
            if (std::string(hop.method) != "GET") {
                request->setData(std::string("{}"), std::string("application/json"));
            }
            Exchange followed;
            ASSERT_TRUE(run(request, followed));
            ASSERT_TRUE(followed.response()) << describeErrorWithComponents(followed.error());
            EXPECT_EQ(followed.response()->getData(), "hello");
        }
    }

    // Asked for directly, a local file is refused just the same.
    Exchange direct;
    ASSERT_TRUE(run(session->createRequest("GET", secretURL), direct));
    EXPECT_FALSE(direct.response());
    EXPECT_TRUE(direct.error());
    EXPECT_EQ(describeErrorWithComponents(direct.error()).find(kSecret), std::string::npos);
}

TEST_F(UntrustedAnswerTest, AnExchangeEndsAtItsWholeBoundThoughDataKeepsComingAndTheSessionGoesOn) {
    // Data comes far more often than the receive limit, so only the whole bound can end them.
    ScriptedHTTPServer server(ScriptedHTTPServer::Replies{
        {"/length", {"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n", "x"}},
        {"/chunks", {kChunkedHead, "1\r\nx\r\n"}},
        {"/header", {"HTTP/1.1 200 OK\r\nX-Slow: ", "x"}},
        {"/ok", {kOK}}});
    HTTPTransferTimeouts timeouts = roomyTimeouts();
    timeouts.wholeExchange = std::chrono::milliseconds(800);
    const auto session = makeSession(server.url(""), timeouts);
    ASSERT_TRUE(session);
    for (const std::string path : {"/length", "/chunks", "/header"}) {
        SCOPED_TRACE(path);
        Exchange exchange;
        EXPECT_TRUE(run(session->createRequest("GET", path), exchange));
        EXPECT_FALSE(exchange.response());
        EXPECT_TRUE(isMoxErrorWithCode(exchange.error(), 76))
            << describeErrorWithComponents(exchange.error());
        EXPECT_EQ(exchange.completions(), 1);

        Exchange after;
        EXPECT_TRUE(run(session->createRequest("GET", "/ok"), after));
        ASSERT_TRUE(after.response()) << describeErrorWithComponents(after.error());
        EXPECT_EQ(after.response()->getData(), "hello");
    }
}

TEST_F(UntrustedAnswerTest, ABodyThatEndsBeforeItsFramingSaysIsAnError) {
    struct Case {
        const char* path;
        std::string reply;
        // Empty when the answer is broken.
        const char* body;
        // WinHTTP decodes the chunks and reads the header lines out of the transport's sight: it tells
        // of a connection closed before the last chunk, but of no garbled chunk size. Its own header
        // cap refuses a huge line, but the WinHTTP of Wine cuts the line short and takes a garbled
        // chunk size for the end of the body: the transport itself cannot see these there.
        bool hiddenByWinHTTP = false;
    };
    const std::string chunked = kChunkedHead;
    // Many reads, the last chunk in the last of them, then the close.
    std::string manyChunks = chunked;
    std::string manyChunksBody;
    for (int i = 0; i < 40; ++i) {
        const std::string piece(8192, static_cast<char>('a' + i % 26));
        manyChunks += "2000\r\n" + piece + "\r\n";
        manyChunksBody += piece;
    }
    manyChunks += "0\r\n\r\n";
    const Case cases[] = {
        {"/length-short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhello", nullptr},
        {"/chunks-cut", chunked + "5\r\nhello\r\n", nullptr},
        {"/chunk-cut", chunked + "a\r\nhello", nullptr},
        {"/chunk-not-hex", chunked + "zz\r\nhello\r\n0\r\n\r\n", nullptr, true},
        {"/chunk-overflow", chunked + "10000000000000005\r\nhello\r\n0\r\n\r\n", nullptr, true},
        {"/huge-header",
         "HTTP/1.1 200 OK\r\nX-Big: " + std::string(1024 * 1024, 'a') + "\r\nContent-Length: 5\r\n\r\nhello",
         nullptr, true},
        {"/two-lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nhello", nullptr},
        {"/length-not-a-number", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\nConnection: close\r\n\r\nhello",
         nullptr},
        {"/length-negative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\nConnection: close\r\n\r\nhello",
         nullptr},
        {"/length-beside-chunks",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         nullptr},
        {"/length-whole", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"/same-lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello", "hello"},
        {"/chunks-whole", chunked + "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"/chunks-many", manyChunks, manyChunksBody.c_str()},
        {"/no-length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", "hello"},
    };
    ScriptedHTTPServer::Replies replies;
    for (const Case& c : cases) {
        replies[c.path] = {c.reply};
    }
    ScriptedHTTPServer server(replies);
    const auto session = makeSession(server.url(""), roomyTimeouts());
    ASSERT_TRUE(session);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Exchange exchange;
        EXPECT_TRUE(run(session->createRequest("GET", c.path), exchange));
        EXPECT_EQ(exchange.completions(), 1);
        if (c.body != nullptr) {
            ASSERT_TRUE(exchange.response()) << describeErrorWithComponents(exchange.error());
            EXPECT_EQ(exchange.response()->getData(), c.body);
            continue;
        }
#ifdef _WIN32
        if (c.hiddenByWinHTTP) {
            continue;
        }
#endif
        EXPECT_FALSE(exchange.response())
            << exchange.response()->statusCode() << " " << exchange.response()->getData().size();
        EXPECT_TRUE(isMoxErrorWithCode(exchange.error(), 77))
            << describeErrorWithComponents(exchange.error());
    }
}

TEST_F(UntrustedAnswerTest, ABodyKeptInMemoryEndsInAnErrorPastTheSessionsCap) {
    LoopbackHTTPServer server;
    constexpr uint64_t kCap = 600;
    const auto session = makeSession(server.url(), shortTimeouts(), kCap);
    ASSERT_TRUE(session);
    struct Case {
        std::string path;
        bool toFile;
        bool fits;
    };
    // The compressed body is far smaller than the cap, its decoded text larger.
    const Case cases[] = {{"/bytes/600", false, true},
                          {"/bytes/601", false, false},
                          {"/bytes/100000", false, false},
                          {"/gzip", false, false},
                          {"/bytes/100000", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.toFile ? " to a file" : ""));
        auto request = session->createRequest("GET", c.path);
        const std::string file = FileSystemUtilities::generateUniqueTemporaryPath();
        if (c.toFile) {
            request->setResultFile(file);
        }
        Exchange exchange;
        EXPECT_TRUE(run(request, exchange));
        EXPECT_EQ(exchange.completions(), 1);
        if (c.fits) {
            ASSERT_TRUE(exchange.response()) << describeErrorWithComponents(exchange.error());
            EXPECT_EQ(exchange.response()->statusCode(), 200);
        } else {
            EXPECT_FALSE(exchange.response());
            EXPECT_TRUE(isMoxErrorWithCode(exchange.error(), 80))
                << describeErrorWithComponents(exchange.error());
        }
        FileSystemUtilities::deleteItemAtPath(file, nullptr);
    }
}

} // namespace
