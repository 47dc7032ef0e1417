// Reads arbitrary bytes as the multipart reply to a batch request: the parser must report the same
// events and stop at the same offset whether the body arrives whole or in pieces, and every part's
// content, read as the HTTP reply it should hold, must give a response that matches its text.
//
// The first byte picks the size of the pieces, the second the boundary; the rest is the body.

#include "FuzzCheck.h"

#include <OrvexMox/EnhancedHTTPRequest.h>
#include <OrvexMox/MultipartParser.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace OrvexMox;

namespace {

// The events of one parse. Pieces of one kind that follow each other are joined, so that any
// chunking of the body gives the same list.
struct Transcript {
    std::vector<std::string> events;
    std::vector<std::string> parts;

    void add(char kind, const char* data = nullptr, uint64_t size = 0) {
        const bool piece = data != nullptr;
        if (piece && !events.empty() && events.back().size() > 1 && events.back()[0] == kind &&
            events.back()[1] == ':') {
            events.back().append(data, size);
        } else {
            events.push_back(piece ? std::string{kind, ':'} + std::string(data, size) : std::string(1, kind));
        }
        if (kind == 'H')
            parts.emplace_back();
        if (kind == 'D' && !parts.empty())
            parts.back().append(data, size);
    }
};

int32_t note(MultipartParser* parser, char kind, const char* data = nullptr, uint64_t size = 0) {
    static_cast<Transcript*>(parser->userData)->add(kind, data, size);
    return 0;
}

MultipartParserCallbacks transcribing() {
    MultipartParserCallbacks callbacks;
    resetMultipartParserCallbacks(&callbacks);
    callbacks.onBodyBegin = [](MultipartParser* p) { return note(p, 'B'); };
    callbacks.onPartBegin = [](MultipartParser* p) { return note(p, 'P'); };
    callbacks.onHeaderField = [](MultipartParser* p, const char* d, uint64_t n) {
        return note(p, 'F', d, n);
    };
    callbacks.onHeaderValue = [](MultipartParser* p, const char* d, uint64_t n) {
        return note(p, 'V', d, n);
    };
    callbacks.onHeadersComplete = [](MultipartParser* p) { return note(p, 'H'); };
    callbacks.onData = [](MultipartParser* p, const char* d, uint64_t n) { return note(p, 'D', d, n); };
    callbacks.onPartEnd = [](MultipartParser* p) { return note(p, 'E'); };
    callbacks.onBodyEnd = [](MultipartParser* p) { return note(p, 'Z'); };
    return callbacks;
}

// Feeds the body in pieces of `piece` bytes; the offset in the whole body where the parser stopped,
// or the body's size when it took everything.
uint64_t parse(const std::string& boundary, const std::string& body, size_t piece, Transcript& transcript) {
    static const MultipartParserCallbacks callbacks = transcribing();
    MultipartParser parser;
    initMultipartParser(&parser, boundary.c_str());
    parser.userData = &transcript;
    for (size_t at = 0; at < body.size(); at += piece) {
        const size_t n = std::min(piece, body.size() - at);
        const uint64_t taken = executeMultipartParser(&parser, &callbacks, body.data() + at, n);
        require(taken <= n, "the parser never takes more than it was given");
        if (taken < n)
            return at + taken;
    }
    return body.size();
}

void checkReply(const std::string& text) {
    const auto response = parseEnhancedHTTPResponse(text);
    if (!response)
        return;
    require(response->statusCode() >= 0 && response->statusCode() <= 999, "a status has three digits");
    const std::string body = response->getData();
    require(response->contentLength() == body.size(), "the length is the body's");
    require(text.size() >= body.size() && text.compare(text.size() - body.size(), body.size(), body) == 0,
            "the body is the end of the text");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static const std::string boundaries[] = {"b", "batch_boundary", "--", std::string(70, 'q'),
                                             std::string(80, 'r')};
    const size_t piece = 1 + data[0] % 17;
    const std::string& boundary = boundaries[data[1] % std::size(boundaries)];
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

    Transcript whole;
    const uint64_t wholeStop = parse(boundary, body, std::max<size_t>(body.size(), 1), whole);
    Transcript pieces;
    const uint64_t piecesStop = parse(boundary, body, piece, pieces);
    require(wholeStop == piecesStop, "the parser stops at the same byte in any chunking");
    require(whole.events == pieces.events, "the parser reports the same events in any chunking");

    for (const std::string& part : whole.parts)
        checkReply(part);
    checkReply(body);
    return 0;
}
