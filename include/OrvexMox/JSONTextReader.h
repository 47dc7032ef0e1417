#pragma once

// The one reader of JSON text that comes from outside the process (the service's answers, messages,
// files other processes write): RapidJSON's iterative reader, so that no depth of text becomes depth
// of the call stack, under a limit on nesting, so that nothing that later walks or writes what was
// read meets a deeper value than kMaxJSONNestingDepth. Every parser of such text reads through
// readJSONText, whatever it builds from the events.

#include <cstddef>
#include <cstdint>
#include <rapidjson/reader.h>
#include <string>

namespace OrvexMox {

// Deepest nesting of arrays and objects taken from outside; deeper text is refused.
constexpr std::size_t kMaxJSONNestingDepth = 512;

struct JSONTextReadResult {
    // The reader's verdict, in the terms of RapidJSON's recursive reader: an empty document only when
    // nothing but white space was there, an invalid value where the first byte cannot start one, and
    // trailing content after the value as a root that is not singular.
    rapidjson::ParseResult result;
    // The text nests deeper than the limit; `result` is then a termination at the bracket too many.
    bool tooDeep = false;
};

// What counts as the text: all of it (a NUL byte with more after it is trailing content), or the
// bytes before its first NUL.
enum class JSONTextExtent { kWholeText, kUpToFirstNul };

// Passes a handler's events on, and stops the reader at an object or array that opens one level too
// deep.
template <class Handler>
class DepthLimitedJSONHandler {
public:
    explicit DepthLimitedJSONHandler(Handler& handler)
        : _handler(handler) {}

    bool Null() { return _handler.Null(); }
    bool Bool(bool value) { return _handler.Bool(value); }
    bool Int(int value) { return _handler.Int(value); }
    bool Uint(unsigned value) { return _handler.Uint(value); }
    bool Int64(int64_t value) { return _handler.Int64(value); }
    bool Uint64(uint64_t value) { return _handler.Uint64(value); }
    bool Double(double value) { return _handler.Double(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
        return _handler.RawNumber(text, length, copy);
    }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        return _handler.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        return _handler.Key(text, length, copy);
    }
    bool StartObject() { return open() && _handler.StartObject(); }
    bool EndObject(rapidjson::SizeType count) {
        --_depth;
        return _handler.EndObject(count);
    }
    bool StartArray() { return open() && _handler.StartArray(); }
    bool EndArray(rapidjson::SizeType count) {
        --_depth;
        return _handler.EndArray(count);
    }

    bool tooDeep() const { return _tooDeep; }

private:
    bool open() {
        if (_depth == kMaxJSONNestingDepth) {
            _tooDeep = true;
            return false;
        }
        ++_depth;
        return true;
    }

    Handler& _handler;
    std::size_t _depth = 0;
    bool _tooDeep = false;
};

// Reads `text` through `stream` (a stream over it, or over a copy of it for in-place reading, as the
// flags say) and hands the events to `handler`.
template <unsigned Flags = rapidjson::kParseDefaultFlags, class Stream, class Handler>
JSONTextReadResult readJSONText(const std::string& text, Stream& stream, Handler& handler,
                                JSONTextExtent extent) {
    DepthLimitedJSONHandler<Handler> limited(handler);
    rapidjson::Reader reader;
    JSONTextReadResult read;
    read.result = reader.Parse<Flags | rapidjson::kParseIterativeFlag>(stream, limited);
    const std::size_t end = stream.Tell();
    const bool atEnd = extent == JSONTextExtent::kWholeText ? end == text.size() : stream.Peek() == '\0';
    if (limited.tooDeep()) {
        read.tooDeep = true;
    } else if (read.result.Code() == rapidjson::kParseErrorDocumentEmpty && !atEnd) {
        // The iterative reader calls a text whose first byte cannot start a value "empty".
        read.result = rapidjson::ParseResult(rapidjson::kParseErrorValueInvalid, end);
    } else if (!read.result.IsError() && !atEnd) {
        read.result = rapidjson::ParseResult(rapidjson::kParseErrorDocumentRootNotSingular, end);
    }
    return read;
}

} // namespace OrvexMox
