#pragma once

#include <OrvexMox/Error.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace _orvexLumoLib {

using HandlerError = std::shared_ptr<OrvexMox::Error>;

// Handles the events of one JSON scope. `key` is the pending member name (empty when there is none).
// The default start operations answer the handler itself, so a handler that routes nothing elsewhere
// also receives the events of nested values: a plain BaseHandler swallows a whole subtree.
class BaseHandler {
public:
    virtual ~BaseHandler() = default;
    virtual HandlerError Null(const std::string& key);
    virtual HandlerError Bool(const std::string& key, bool value);
    virtual HandlerError Int(const std::string& key, int32_t value);
    virtual HandlerError Uint(const std::string& key, uint32_t value);
    virtual HandlerError Int64(const std::string& key, int64_t value);
    virtual HandlerError Uint64(const std::string& key, uint64_t value);
    virtual HandlerError Double(const std::string& key, double value);
    virtual HandlerError String(const std::string& key, const std::string& value);
    // The handler for the nested object or array; null stops the parse.
    virtual BaseHandler* StartObject(const std::string& key);
    virtual HandlerError EndObject();
    virtual BaseHandler* StartArray(const std::string& key);
    virtual HandlerError EndArray();
};

// The handler that RapidJSON's reader calls: it keeps a stack of handlers, one per open object or
// array, and passes each event to the one on top. It borrows the handlers and never deletes one.
class MainHandler {
public:
    MainHandler(BaseHandler* root, bool trace);

    bool Null();
    bool Bool(bool value);
    bool Int(int value);
    bool Uint(unsigned value);
    bool Int64(int64_t value);
    bool Uint64(uint64_t value);
    bool Double(double value);
    bool RawNumber(const char* text, size_t length, bool copy);
    bool String(const char* text, size_t length, bool copy);
    bool Key(const char* text, size_t length, bool copy);
    bool StartObject();
    bool EndObject(size_t memberCount);
    bool StartArray();
    bool EndArray(size_t elementCount);

    // The error that stopped the parse; empty while it runs or when a handler answered none.
    const HandlerError& error() const { return _error; }
    std::string traceText() const { return _log.str(); }

private:
    enum FrameKind : int32_t { Root = 0, Object = 1, Array = 2 };
    struct Frame {
        int32_t kind;
        BaseHandler* handler;
    };

    // `shown` gives the value's text for the trace, and is called only while tracing.
    template <typename Shown, typename Dispatch>
    bool scalar(const char* event, Shown&& shown, Dispatch&& dispatch);
    bool start(FrameKind kind, const char* event);
    bool end(bool object, const char* event);
    void traceLine(bool withKey, const std::string& text);

    std::string _key;
    std::string _value; // the last string value, kept to reuse its storage
    HandlerError _error;
    std::vector<Frame> _frames;
    bool _trace;
    std::stringstream _log;
    int32_t _depth = 0;
};

} // namespace _orvexLumoLib
