/*
 * Feeds multipart bodies to the parser, whole or in pieces, and compares the callbacks it makes
 * with an expected list. The callbacks share one Events record, reached through the parser's
 * userData, so each test initialises the parser, sets userData and only then executes. The return
 * value is the number of bytes consumed; when it is less than the input length, it is the offset
 * at which parsing stopped.
 */
#include "OrvexMox/MultipartParser.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace OrvexMox;

namespace {

// Collects the events of a parse; pieces of one kind that follow each other are joined, so that a
// body fed in any chunking compares equal.
struct Events {
    std::vector<std::string> list;
    // Index, counted from 0, of the callback that should ask the parser to stop. count never
    // equals -1, so the default stops nothing.
    int stopAt = -1;
    // Counts callbacks, not list entries: "hello" delivered in five pieces adds 5 here but one
    // entry to the list.
    int count = 0;

    // "D:he" followed by "D:llo" becomes "D:hello". Names such as "part-begin" and "part-end" also
    // share two characters, but have no colon in second place and stay separate. An empty piece,
    // just "D:", is not joined either, so a needless empty callback would show up as an extra
    // entry.
    void add(const std::string& event) {
        if (!list.empty() && list.back().rfind(event.substr(0, 2), 0) == 0 && event.size() > 2 &&
            event[1] == ':') {
            list.back() += event.substr(2);
        } else {
            list.push_back(event);
        }
    }
};

Events& eventsOf(MultipartParser* parser) {
    return *static_cast<Events*>(parser->userData);
}

int32_t record(MultipartParser* parser, const std::string& event) {
    auto& events = eventsOf(parser);
    events.add(event);
    // The comparison uses the count from before the increment, so stopAt 1 means the second
    // callback. The event is already recorded when the nonzero result stops the parser.
    return events.count++ == events.stopAt ? 1 : 0;
}

MultipartParserCallbacks recordingCallbacks() {
    MultipartParserCallbacks callbacks;
    // The struct is a plain local, so it is reset before the members are filled in.
    resetMultipartParserCallbacks(&callbacks);
    callbacks.onBodyBegin = [](MultipartParser* p) { return record(p, "body-begin"); };
    callbacks.onPartBegin = [](MultipartParser* p) { return record(p, "part-begin"); };
    // The piece comes as a pointer and a length, so the string is built from both and does not
    // depend on a terminating zero.
    callbacks.onHeaderField = [](MultipartParser* p, const char* d, uint64_t n) {
        return record(p, "F:" + std::string(d, n));
    };
    callbacks.onHeaderValue = [](MultipartParser* p, const char* d, uint64_t n) {
        return record(p, "V:" + std::string(d, n));
    };
    callbacks.onHeadersComplete = [](MultipartParser* p) { return record(p, "headers-complete"); };
    callbacks.onData = [](MultipartParser* p, const char* d, uint64_t n) {
        return record(p, "D:" + std::string(d, n));
    };
    callbacks.onPartEnd = [](MultipartParser* p) { return record(p, "part-end"); };
    callbacks.onBodyEnd = [](MultipartParser* p) { return record(p, "body-end"); };
    return callbacks;
}

const std::string kBody = "--xyz\r\nContent-Type: text/plain\r\n\r\nhello\r\n--xyz--";
// The blank after the header's colon is not part of the value.
const std::vector<std::string> kEvents = {"body-begin",       "part-begin", "F:Content-Type", "V:text/plain",
                                          "headers-complete", "D:hello",    "part-end",       "body-end"};

TEST(MultipartParser, OnePartWholeAndByteByByte) {
    const auto callbacks = recordingCallbacks();
    {
        Events events;
        MultipartParser parser;
        initMultipartParser(&parser, "xyz");
        parser.userData = &events;
        EXPECT_EQ(executeMultipartParser(&parser, &callbacks, kBody.data(), kBody.size()), kBody.size());
        EXPECT_EQ(events.list, kEvents);
    }
    {
        Events events;
        MultipartParser parser;
        initMultipartParser(&parser, "xyz");
        parser.userData = &events;
        // Each byte sits in a loop variable that is gone by the next call, so whatever the parser
        // holds back, such as half a delimiter, it must remember by itself.
        for (char c : kBody) {
            ASSERT_EQ(executeMultipartParser(&parser, &callbacks, &c, 1), 1u);
        }
        EXPECT_EQ(events.list, kEvents);
    }
}

TEST(MultipartParser, PreambleEpilogueAndTwoParts) {
    const auto callbacks = recordingCallbacks();
    // Text before the first boundary line and after the closing "--b--" causes no events, yet
    // counts as consumed. The single "-" in the preamble must not be taken for a delimiter, and
    // the tab after "B:" is skipped like a space.
    const std::string body =
        "ignored -x\r\n--b\r\nA: 1\r\n\r\none\r\n--b\r\nB:\t2\r\n\r\ntwo\r\n--b--trailing";
    Events events;
    MultipartParser parser;
    initMultipartParser(&parser, "b");
    parser.userData = &events;
    EXPECT_EQ(executeMultipartParser(&parser, &callbacks, body.data(), body.size()), body.size());
    EXPECT_EQ(events.list,
              (std::vector<std::string>{"body-begin", "part-begin", "F:A", "V:1", "headers-complete", "D:one",
                                        "part-end", "part-begin", "F:B", "V:2", "headers-complete", "D:two",
                                        "part-end", "body-end"}));
}

TEST(MultipartParser, FalseDelimitersInsideDataAreKept) {
    const auto callbacks = recordingCallbacks();
    // Each piece breaks off the delimiter "\r\n--xyz" at a later point: after CR, after LF, after
    // one hyphen, after two, and at the last boundary character. The bytes matched so far must
    // then be delivered as data.
    const std::string data = "a\rb\r\nc\r\n-d\r\n--e\r\n--xyw";
    const std::string body = "--xyz\r\n\r\n" + data + "\r\n--xyz--";
    for (std::size_t chunk : {body.size(), std::size_t{1}, std::size_t{3}}) {
        Events events;
        MultipartParser parser;
        initMultipartParser(&parser, "xyz");
        parser.userData = &events;
        for (std::size_t at = 0; at < body.size(); at += chunk) {
            // The last piece may be shorter: the body has 40 bytes, so chunks of 3 leave a final
            // one of 1.
            const std::size_t n = std::min(chunk, body.size() - at);
            ASSERT_EQ(executeMultipartParser(&parser, &callbacks, body.data() + at, n), n);
        }
        EXPECT_EQ(events.list, (std::vector<std::string>{"body-begin", "part-begin", "headers-complete",
                                                         "D:" + data, "part-end", "body-end"}))
            << "chunk " << chunk;
    }
}

TEST(MultipartParser, BoundaryIsCutAtSeventyCharacters) {
    const std::string longBoundary(80, 'q');
    MultipartParser parser;
    initMultipartParser(&parser, longBoundary.c_str());
    EXPECT_EQ(parser.boundaryLength, 70);
    // The length is given explicitly, so the check does not need a terminator after the 70
    // characters.
    EXPECT_EQ(std::string(parser.boundary, 70), std::string(70, 'q'));

    const auto callbacks = recordingCallbacks();
    Events events;
    parser.userData = &events;
    const std::string body = "--" + std::string(70, 'q') + "\r\n\r\nx\r\n--" + std::string(70, 'q') + "--";
    EXPECT_EQ(executeMultipartParser(&parser, &callbacks, body.data(), body.size()), body.size());
    EXPECT_EQ(events.list.back(), "body-end");
}

TEST(MultipartParser, SyntaxErrorsAndStopsGiveTheirOffset) {
    const auto callbacks = recordingCallbacks();
    // offset is the index of the byte that was not accepted, which equals the number of bytes
    // consumed before it. In "--xyz\r\nA: v\rX" the boundary line takes 0 to 6, "A: v" 7 to 10 and
    // CR 11, so X gives 12.
    struct Case {
        std::string body;
        uint64_t offset;
        int stopAt;
    };
    const std::string blankInName = "--xyz\r\nBad Name: v\r\n\r\n";
    const Case cases[] = {
        {blankInName, blankInName.find(' '), -1},
        {"--xyw\r\n", 4, -1},                 // wrong boundary character
        {"--xyz\rX", 6, -1},                  // CR not followed by LF after the boundary
        {"--xyz\r\nA: v\rX", 12, -1},         // header line without LF
        {"--xyz\r\n\rX", 8, -1},              // blank line without LF
        {"--xyz\r\n\r\nd\r\n--xyzX", 17, -1}, // neither CR nor "--" after a later boundary
        {kBody, 6, 1},                        // onPartBegin stops at the LF of the first boundary line
    };
    for (const auto& c : cases) {
        Events events;
        events.stopAt = c.stopAt;
        MultipartParser parser;
        initMultipartParser(&parser, "xyz");
        parser.userData = &events;
        EXPECT_EQ(executeMultipartParser(&parser, &callbacks, c.body.data(), c.body.size()), c.offset)
            << c.body;
        if (c.body == blankInName) {
            // The part of the name before the blank is still delivered, although the header is
            // then rejected.
            EXPECT_EQ(events.list.back(), "F:Bad");
        }
    }
}

TEST(MultipartParser, EmptyChunkAndNullCallbacks) {
    MultipartParserCallbacks none;
    resetMultipartParserCallbacks(&none);
    MultipartParser parser;
    initMultipartParser(&parser, "xyz");
    // An empty chunk consumes nothing and leaves the parser ready for the full body. userData is
    // not set here, as there are no callbacks to read it.
    EXPECT_EQ(executeMultipartParser(&parser, &none, kBody.data(), 0), 0u);
    EXPECT_EQ(executeMultipartParser(&parser, &none, kBody.data(), kBody.size()), kBody.size());
    // This is the parser's own state number once the closing delimiter has been read, so
    // renumbering the states means changing it here too.
    EXPECT_EQ(parser.state, 18);
}

} // namespace
