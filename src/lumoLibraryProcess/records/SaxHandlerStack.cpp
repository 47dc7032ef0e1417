/*
 * Turns the flat event stream of a JSON reader into calls on a stack of handlers. Each opening
 * bracket asks the top handler who should read the nested value and pushes the answer; the closing
 * bracket tells that handler it is done and pops it, so control falls back to the one that opened
 * the scope. Scalars go to the top handler together with the member name stored by the last Key
 * event. A false result makes the reader stop.
 */
#include "records/SaxHandlerStack.h"

#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

// An empty error means success, so these defaults accept a value and drop it; a subclass overrides
// just the events it stores.
HandlerError BaseHandler::Null(const std::string&) {
    return nullptr;
}
HandlerError BaseHandler::Bool(const std::string&, bool) {
    return nullptr;
}
HandlerError BaseHandler::Int(const std::string&, int32_t) {
    return nullptr;
}
HandlerError BaseHandler::Uint(const std::string&, uint32_t) {
    return nullptr;
}
HandlerError BaseHandler::Int64(const std::string&, int64_t) {
    return nullptr;
}
HandlerError BaseHandler::Uint64(const std::string&, uint64_t) {
    return nullptr;
}
HandlerError BaseHandler::Double(const std::string&, double) {
    return nullptr;
}
HandlerError BaseHandler::String(const std::string&, const std::string&) {
    return nullptr;
}
BaseHandler* BaseHandler::StartObject(const std::string&) {
    return this;
}
HandlerError BaseHandler::EndObject() {
    return nullptr;
}
BaseHandler* BaseHandler::StartArray(const std::string&) {
    return this;
}
HandlerError BaseHandler::EndArray() {
    return nullptr;
}

MainHandler::MainHandler(BaseHandler* root, bool trace)
    : _trace(trace) {
    // This frame lies under the open scopes and outlives them, since end() pops what start()
    // pushed: _frames.back() still exists after the outermost bracket closes.
    _frames.push_back({Root, root});
}

// With depth 1, key "name" and text " String()Box" the line reads "1:    name String()Box".
void MainHandler::traceLine(bool withKey, const std::string& text) {
    _log << _depth << ":  ";
    for (int32_t i = 0; i < _depth; ++i) {
        _log << "  ";
    }
    if (withKey) {
        _log << _key;
    }
    _log << text << std::endl;
}

template <typename Shown, typename Dispatch>
bool MainHandler::scalar(const char* event, Shown&& shown, Dispatch&& dispatch) {
    if (_trace) {
        traceLine(true, event + std::string(shown()));
    }
    // Root on top means that no bracket is open, so a text that is just 5 is refused here, after
    // the trace has logged it.
    if (_frames.back().kind == Root) {
        _error =
            createErrorWithMessage(kErrorNotImplemented, "json must start with object or array", nullptr);
        return false;
    }
    // The handler gets _key by reference, so the key is cleared after the call, not before.
    // Clearing it keeps a used name from reaching the next scalar of an array.
    _error = dispatch(*_frames.back().handler);
    _key.clear();
    return !_error;
}

bool MainHandler::Null() {
    return scalar(
        " Null()", [] { return ""; }, [&](BaseHandler& h) { return h.Null(_key); });
}

bool MainHandler::Bool(bool value) {
    return scalar(
        " Bool():", [&] { return value ? "1" : "0"; }, [&](BaseHandler& h) { return h.Bool(_key, value); });
}

bool MainHandler::Int(int value) {
    return scalar(
        " Int():", [&] { return std::to_string(value); }, [&](BaseHandler& h) { return h.Int(_key, value); });
}

bool MainHandler::Uint(unsigned value) {
    return scalar(
        " Uint():", [&] { return std::to_string(value); },
        [&](BaseHandler& h) { return h.Uint(_key, value); });
}

bool MainHandler::Int64(int64_t value) {
    return scalar(
        " Int64():", [&] { return std::to_string(value); },
        [&](BaseHandler& h) { return h.Int64(_key, value); });
}

bool MainHandler::Uint64(uint64_t value) {
    return scalar(
        " Uint64():", [&] { return std::to_string(value); },
        [&](BaseHandler& h) { return h.Uint64(_key, value); });
}

bool MainHandler::Double(double value) {
    // The default stream precision shows six significant digits: 3.14159265 is logged as 3.14159,
    // while the handler gets the full value.
    auto shown = [&] {
        std::ostringstream stream;
        stream << value;
        return stream.str();
    };
    return scalar(" Double():", shown, [&](BaseHandler& h) { return h.Double(_key, value); });
}

bool MainHandler::RawNumber(const char*, size_t, bool) {
    return false; // numbers are never delivered as text with the flags the readers use
}

// Texts reach the handlers whole, NULs included: custom data keeps them, as the document reader does,
// and record handlers cut their fields themselves.
bool MainHandler::String(const char* text, size_t length, bool) {
    _value.assign(text, length);
    return scalar(
        " String()", [&] { return _value; }, [&](BaseHandler& h) { return h.String(_key, _value); });
}

bool MainHandler::Key(const char* text, size_t length, bool) {
    _key.assign(text, length);
    return true;
}

bool MainHandler::start(FrameKind kind, const char* event) {
    if (_trace) {
        traceLine(true, event);
        ++_depth;
    }
    BaseHandler& top = *_frames.back().handler;
    BaseHandler* nested = kind == Object ? top.StartObject(_key) : top.StartArray(_key);
    // No error is set here, and the earlier dispatches left _error empty, so the caller has just
    // the reader's own termination error to report.
    if (nested == nullptr) {
        return false;
    }
    _frames.push_back({kind, nested});
    return true;
}

bool MainHandler::end(bool object, const char* event) {
    if (_trace) {
        // The depth drops before the line is written, which puts the closing line at the indent of
        // its opening one.
        --_depth;
        traceLine(false, event);
    }
    // The end event goes to the handler of the closing scope, not to its parent. A handler that
    // answered itself at the start is on the stack once per level and gets one end event for each.
    BaseHandler& top = *_frames.back().handler;
    _error = object ? top.EndObject() : top.EndArray();
    if (_error) {
        return false;
    }
    _frames.pop_back();
    return true;
}

bool MainHandler::StartObject() {
    return start(Object, " startObject()");
}
bool MainHandler::EndObject(size_t) {
    return end(true, "endObject()");
}
bool MainHandler::StartArray() {
    return start(Array, " startArray()");
}
bool MainHandler::EndArray(size_t) {
    return end(false, "endArray()");
}

} // namespace _orvexLumoLib
