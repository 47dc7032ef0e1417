/*
 * Feeds small JSON texts through MainHandler into a handler that notes each event, and checks how
 * events are passed on. A text goes through a rapidjson reader to MainHandler, which calls the
 * current BaseHandler with the member name; the outcome, the error and the trace come back
 * together in a ParseRun. The tests cover which name each event gets, how an error ends the parse
 * and how the trace is laid out.
 */
#include "Fixtures.h"
#include "records/SaxHandlerStack.h"

#include <gtest/gtest.h>
#include <orvexLumoLib/Error.h>
#include <rapidjson/reader.h>
#include <vector>

namespace _orvexLumoLib {
namespace {

using recordsTest::describe;

// Records every event with the name it arrived with.
class RecordingHandler : public BaseHandler {
public:
    std::vector<std::string> events;
    // Null unless a test sets it; the end of each object returns it.
    HandlerError endError;

    HandlerError Uint(const std::string& key, uint32_t value) override {
        events.push_back(key + "=" + std::to_string(value));
        return nullptr;
    }
    HandlerError String(const std::string& key, const std::string& value) override {
        events.push_back(key + "=" + value);
        return nullptr;
    }
    BaseHandler* StartObject(const std::string& key) override {
        events.push_back("{" + key);
        // Returning itself keeps nested events in the same list, so their order across levels can
        // be compared.
        return this;
    }
    BaseHandler* StartArray(const std::string& key) override {
        events.push_back("[" + key);
        return this;
    }
    HandlerError EndObject() override {
        events.push_back("}");
        return endError;
    }
};

struct ParseRun {
    bool ok;
    HandlerError error;
    std::string trace;
};

// Parses with tracing on. The handler lives only in this function, so its error and trace are
// handed back in the result.
ParseRun run(const std::string& text, BaseHandler& root) {
    MainHandler handler(&root, true);
    rapidjson::Reader reader;
    rapidjson::StringStream stream(text.c_str());
    const bool ok = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError();
    return {ok, handler.error(), handler.traceText()};
}

// The first value in an array carries the array's name, so "x" arrives as t=x, while later ones
// arrive without a name, as in =y. The end of the array leaves no entry because the recording
// handler does not override that event.
TEST(SaxDispatch, NamesFollowMembersAndPropagateIntoArrays) {
    RecordingHandler root;
    ASSERT_TRUE(run(R"({"a":{"b":1},"t":["x","y",{"c":2},"z"]})", root).ok);
    EXPECT_EQ(root.events, (std::vector<std::string>{"{", "{a", "b=1", "}", "[t", "t=x", "=y", "{", "c=2",
                                                     "}", "=z", "}"}));
}

TEST(SaxDispatch, TopLevelScalarsAreRefused) {
    for (const char* text : {"1", "\"s\"", "true", "null", "2.5"}) {
        RecordingHandler root;
        const ParseRun result = run(text, root);
        EXPECT_FALSE(result.ok);
        ASSERT_TRUE(result.error) << text;
        EXPECT_EQ(result.error->code(), 1);
        EXPECT_EQ(result.error->description(), "json must start with object or array");
        // The refusal comes before the root handler sees any event.
        EXPECT_TRUE(root.events.empty());
    }
}

TEST(SaxDispatch, AnErrorFromAnEndEventStopsTheParse) {
    RecordingHandler root;
    root.endError = createErrorWithMessage(kErrorJsonParseFailed, "end", nullptr);
    const ParseRun result = run(R"({"a":{"b":1},"c":2})", root);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(describe(result.error), "19 end");
    EXPECT_EQ(root.events.back(), "}");
    // The four are the outer start, the start of "a", b=1 and the first end; "c" is never
    // delivered.
    EXPECT_EQ(root.events.size(), 4u); // nothing after the first end
}

// Each line has the depth, a colon, two blanks for each level plus two more, and the name before
// the event. A start without a name still prints the blank that follows a name, which is why the
// first line has three.
TEST(SaxDispatch, TraceLines) {
    RecordingHandler root;
    EXPECT_EQ(run(R"({"a":1})", root).trace, "0:   startObject()\n1:    a Uint():1\n0:  endObject()\n");
    EXPECT_EQ(
        run(R"({"a":[true]})", root).trace,
        "0:   startObject()\n1:    a startArray()\n2:      a Bool():1\n1:    endArray()\n0:  endObject()\n");
    // Decimals are printed with six places, so 0.1234567 is rounded to 0.123457.
    EXPECT_EQ(run(R"({"d":0.1234567,"s":"v"})", root).trace,
              "0:   startObject()\n1:    d Double():0.123457\n1:    s String()v\n0:  endObject()\n");
}

} // namespace
} // namespace _orvexLumoLib
