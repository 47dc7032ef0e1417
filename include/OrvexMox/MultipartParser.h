#pragma once

// A streaming parser of multipart bodies: fed chunks of any size, it keeps its whole state in a
// fixed record and reports what it finds through callbacks. It allocates nothing and copies no body
// bytes: the pieces it reports point into the caller's chunk, or into the parser's own record and
// constants for the delimiter bytes that turn out to be data.

#include <cstdint>

namespace OrvexMox {

inline constexpr int32_t kMaxMultipartBoundaryLength = 70;

struct MultipartParser {
    // Without the leading "--"; not terminated when 70 characters long.
    char boundary[kMaxMultipartBoundaryLength];
    int32_t boundaryLength;
    int32_t matchIndex;
    uint16_t state;
    // Never touched by the parser after initialisation: the caller's context for its callbacks.
    void* userData;
};

// Each returns 0 to go on and anything else to stop the call. A null callback counts as 0.
struct MultipartParserCallbacks {
    int32_t (*onBodyBegin)(MultipartParser* parser);
    int32_t (*onPartBegin)(MultipartParser* parser);
    int32_t (*onHeaderField)(MultipartParser* parser, const char* data, uint64_t size);
    int32_t (*onHeaderValue)(MultipartParser* parser, const char* data, uint64_t size);
    int32_t (*onHeadersComplete)(MultipartParser* parser);
    int32_t (*onData)(MultipartParser* parser, const char* data, uint64_t size);
    int32_t (*onPartEnd)(MultipartParser* parser);
    int32_t (*onBodyEnd)(MultipartParser* parser);
};

// Clears the record (userData included) and takes at most 70 characters of the zero-terminated
// boundary; returns 0.
int32_t initMultipartParser(MultipartParser* parser, const char* boundary);
void resetMultipartParserCallbacks(MultipartParserCallbacks* callbacks);
// Returns `size` when every byte was accepted; otherwise the offset in this chunk of the byte at which
// a syntax error was found or a callback stopped the call. A stopped parser is not resumed.
uint64_t executeMultipartParser(MultipartParser* parser, const MultipartParserCallbacks* callbacks,
                                const char* data, uint64_t size);

} // namespace OrvexMox
