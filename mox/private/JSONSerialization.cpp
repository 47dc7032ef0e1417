/*
 * Turns JSON text into a tree of JSONValueImpl nodes and such a tree back into text. On the way
 * in, parseJSONFile() loads the text and hands it to parseJSONString(), which picks a stream by
 * size; readTree() then lets the reader fire events into a NodeBuilder and maps the outcome to an
 * error or the root. On the way out, serializeJSON() runs a TreeWriter, which visits the nodes in
 * order and feeds RapidJSON's writer. Parsing reports a failure through the error argument,
 * serializing through an empty string.
 */
#include "JSONTreeWalker.h"

#include <OrvexMox/DataBuffer.h>
#include <OrvexMox/Error.h>
#include <OrvexMox/FileSystemUtilities.h>
#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONTextReader.h>
#include <OrvexMox/JSONTreeBuilder.h>
#include <OrvexMox/JSONValueImpl.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/NodePool.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <vector>

namespace OrvexMox {

namespace {

using ValueType = JSONValue::ValueType;

// Builds the node tree straight from the reader's events.
class NodeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, NodeBuilder> {
public:
    explicit NodeBuilder(NodePool* pool)
        : tree_(pool) {}

    bool Null() {
        tree_.null();
        return true;
    }
    bool Bool(bool value) {
        tree_.boolean(value);
        return true;
    }
    bool Int(int value) { return Int64(value); }
    bool Uint(unsigned value) { return Int64(value); }
    bool Int64(int64_t value) {
        tree_.integer(value);
        return true;
    }
    // Non-negative numbers too big for 32 bits arrive here even when they would fit a signed
    // integer: 5000000000 becomes an Integer node, 9223372036854775808 (2^63) a Decimal one.
    bool Uint64(uint64_t value) {
        tree_.unsignedInteger(value);
        return true;
    }
    bool Double(double value) {
        // The reader rounds some numbers beyond the double range to an infinity instead of failing;
        // JSON has no infinities, and no tree could be written back with one.
        if (!std::isfinite(value)) {
            // Returning false makes the reader stop with a general termination error; the flag
            // lets readTree() report the number as the cause instead.
            numberTooBig_ = true;
            return false;
        }
        tree_.decimal(value);
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        tree_.string(std::string_view(text, length));
        return true;
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        tree_.key(std::string_view(text, length));
        return true;
    }
    bool StartObject() {
        tree_.startObject();
        return true;
    }
    bool EndObject(rapidjson::SizeType) {
        tree_.endObject();
        return true;
    }
    bool StartArray() {
        tree_.startArray();
        return true;
    }
    bool EndArray(rapidjson::SizeType) {
        tree_.endArray();
        return true;
    }

    std::shared_ptr<JSONValueImpl> root() { return tree_.take(); }
    bool numberTooBig() const { return numberTooBig_; }

private:
    JSONTreeBuilder tree_;
    bool numberTooBig_ = false;
};

// Texts at least this long are read from a copy of their own.
constexpr std::size_t kInPlaceTextSize = 16 * 1024;

constexpr unsigned kParseFlags = rapidjson::kParseDefaultFlags;

void setSyntaxError(std::shared_ptr<Error>* error, rapidjson::ParseErrorCode code) {
    setMoxError(error, kMoxErrorJSONParseFailed,
                std::string("Invalid json string passed for parsing. Error: ") +
                    rapidjson::GetParseError_En(code),
                nullptr);
}

using TextWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// The writer takes lengths as SizeType, 32 bits wide by default. Without this check the cast at
// the call would cut a length of 2^32 + 5 down to 5 and write a shortened text; with it the whole
// serialization fails.
bool fitsWriterLength(const std::string& text) {
    return text.size() <= std::numeric_limits<rapidjson::SizeType>::max();
}

// Writes a whole number without a fraction: 3.0 becomes 3 and is read back as an Integer, while
// 2.5 and 1e19 go to Double(). NaN and infinities go there too, and the writer refuses them under
// its default flags, which fails the serialization.
bool writeDecimal(TextWriter& writer, double value) {
    // Only a finite double inside [-2^63, 2^63) can be converted to a 64-bit integer at all.
    if (std::isfinite(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
        const auto integer = static_cast<long long>(value);
        // The conversion cuts off the fraction, so 2.5 gives 2 and the comparison fails. -0.0
        // equals 0 and is written as 0.
        if (static_cast<double>(integer) == value)
            return writer.Int64(integer);
    }
    return writer.Double(value);
}

// Writes the tree with an explicit stack of the open collections.
class TreeWriter {
public:
    explicit TreeWriter(TextWriter& writer)
        : writer_(writer) {}

    // writeOrOpen() either finishes a node or leaves a frame on the stack. Each turn of the loop
    // takes one step in the innermost open collection: it closes it or writes its next child. The
    // tree must hold no null children, since they are dereferenced unchecked.
    bool write(const JSONValueImpl& root) {
        if (!writeOrOpen(root))
            return false;
        while (!open_.empty()) {
            Frame& frame = open_.back();
            if (frame.isArray) {
                if (frame.nextChild == frame.endChild) {
                    open_.pop_back();
                    if (!writer_.EndArray())
                        return false;
                    continue;
                }
                // A cache hint that doesn't change the output. At the first of 20 children it asks
                // for child 8, for the payload of child 4 and for the first children of child 2,
                // counting from 0.
                prefetchAheadWithPayload(frame.nextChild, frame.endChild);
                // The iterator moves on before the child is opened: writeOrOpen() may grow the
                // stack, which invalidates `frame`. `child` refers into the tree and stays valid.
                const JSONValueImpl& child = **frame.nextChild++;
                if (!writeOrOpen(child))
                    return false;
            } else {
                if (frame.nextMember == frame.endMember) {
                    open_.pop_back();
                    if (!writer_.EndObject())
                        return false;
                    continue;
                }
                prefetchAheadWithPayload(frame.nextMember, frame.endMember);
                const auto& [key, child] = *frame.nextMember++;
                if (!fitsWriterLength(key) ||
                    !writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size())))
                    return false;
                if (!writeOrOpen(*child))
                    return false;
            }
        }
        return true;
    }

private:
    // isArray tells which pair of iterators is in use. They point into the tree, so it must not
    // change while it is written.
    struct Frame {
        bool isArray = false;
        JSONArrayImpl::Children::const_iterator nextChild{}, endChild{};
        JSONObjectImpl::Members::const_iterator nextMember{}, endMember{};
    };

    template <class T>
    static const T& value(const JSONValueImpl& node) {
        return static_cast<const ScalarValueImpl<T>&>(node).value();
    }

    bool writeOrOpen(const JSONValueImpl& node) {
        switch (node.valueType()) {
        case ValueType::Null:
            return writer_.Null();
        case ValueType::Boolean:
            return writer_.Bool(value<bool>(node));
        case ValueType::Integer:
            return writer_.Int64(value<long long>(node));
        case ValueType::Decimal:
            return writeDecimal(writer_, value<double>(node));
        case ValueType::String: {
            const auto& text = value<std::string>(node);
            return fitsWriterLength(text) &&
                   writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        }
        case ValueType::Array: {
            const auto& array = static_cast<const JSONArrayImpl&>(node);
            Frame frame;
            frame.isArray = true;
            frame.nextChild = array.begin();
            frame.endChild = array.end();
            prefetchFirst(frame.nextChild, frame.endChild);
            open_.push_back(frame);
            return writer_.StartArray();
        }
        case ValueType::Object: {
            const auto& object = static_cast<const JSONObjectImpl&>(node);
            Frame frame;
            frame.nextMember = object.begin();
            frame.endMember = object.end();
            prefetchFirst(frame.nextMember, frame.endMember);
            open_.push_back(frame);
            return writer_.StartObject();
        }
        }
        return false;
    }

    TextWriter& writer_;
    std::vector<Frame> open_;
};

} // namespace

namespace {

// Reads `stream` over all of `text` into a tree. The whole text counts: the reader stops at a NUL.
template <unsigned Flags, class Stream>
std::shared_ptr<JSONValueImpl> readTree(const std::string& text, Stream& stream, NodePool* pool,
                                        std::shared_ptr<Error>* error) {
    NodeBuilder builder(pool);
    const JSONTextReadResult read = readJSONText<Flags>(text, stream, builder, JSONTextExtent::kWholeText);
    if (read.tooDeep) {
        setMoxError(error, kMoxErrorJSONParseFailed,
                    "Invalid json string passed for parsing. Error: The document is nested too deeply.",
                    nullptr);
        return nullptr;
    }
    // An empty text is the one failure that still yields a node, a fresh one from
    // JSONValueImpl::create(), so callers have to look at the error and not just at the pointer.
    if (read.result.Code() == rapidjson::kParseErrorDocumentEmpty) {
        setMoxError(error, kMoxErrorEmptyInput,
                    std::string("Empty json string passed for parsing. Error: ") +
                        rapidjson::GetParseError_En(read.result.Code()),
                    nullptr);
        return JSONValueImpl::create();
    }
    if (read.result.IsError()) {
        setSyntaxError(error,
                       builder.numberTooBig() ? rapidjson::kParseErrorNumberTooBig : read.result.Code());
        return nullptr;
    }
    return builder.root();
}

} // namespace

std::shared_ptr<JSONValueImpl> parseJSONString(const std::string& text, std::shared_ptr<Error>* error) {
    NodePool pool;
    // A text of up to 16383 bytes is read straight from the caller's string, with the NUL behind
    // c_str() as the end of the stream.
    if (text.size() < kInPlaceTextSize) {
        rapidjson::StringStream stream(text.c_str());
        return readTree<kParseFlags>(text, stream, &pool, error);
    }
    // A large text is read from a copy that the reader decodes its strings in, which spares it
    // copying every string once more on the way to its node.
    std::string copy(text);
    // In-situ reading overwrites its buffer, which the caller's const text must not suffer. `copy`
    // has to outlive the stream.
    rapidjson::InsituStringStream stream(copy.data());
    return readTree<kParseFlags | rapidjson::kParseInsituFlag>(text, stream, &pool, error);
}

std::shared_ptr<JSONValueImpl> parseJSONFile(const std::string& path, std::shared_ptr<Error>* error) {
    std::shared_ptr<Error> readError;
    const auto data = FileSystemUtilities::readDataAtPath(path, &readError);
    if (!data) {
        setMoxError(error, kMoxErrorReadFailed, "Failed to read file", readError);
        return nullptr;
    }
    return parseJSONString(data->toString(), error);
}

std::string serializeJSON(const std::shared_ptr<JSONValueImpl>& node) {
    if (!node)
        return std::string();
    rapidjson::StringBuffer buffer;
    TextWriter writer(buffer);
    // A failure midway drops what the buffer already holds. An empty result is unambiguous, as any
    // JSON value takes at least one character: the empty string is written as two quotes.
    if (!TreeWriter(writer).write(*node))
        return std::string();
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace OrvexMox
