/*
 * Parses a multipart body incrementally as a state machine and reports what it finds through
 * callbacks. initMultipartParser must run first; executeMultipartParser can then take successive
 * chunks of any size, because the state and the number of boundary bytes matched stay in the
 * parser. Header text and most data go out as slices of the caller's buffer, so one value may
 * arrive in several calls. Bytes held back as a possible delimiter are replayed from stored copies
 * when they turn out to be data.
 */
#include "OrvexMox/MultipartParser.h"

#include <cstring>

namespace OrvexMox {

// The record keeps its whole state, and the caller's context, in a fixed size.
static_assert(sizeof(void*) != 8 || sizeof(MultipartParser) == 96);

namespace {

// The order is part of the logic: executeMultipartParser adds 1 to step from kDataCR to kDataCRLF
// and kDataCRLFHyphen, and subtracts kDataCR to learn how many bytes were held back.
enum State : uint16_t {
    kPreamble = 0,
    kFirstHyphen = 1,
    kFirstBoundary = 2,
    kHeaderLineStart = 3,
    kHeaderName = 4,
    kBeforeHeaderValue = 5,
    kHeaderValue = 6,
    kHeaderLineCR = 7,
    kHeadersEndCR = 8,
    kPartData = 9,
    kDataCR = 10,
    kDataCRLF = 11,
    kDataCRLFHyphen = 12,
    kDelimiter = 13,
    kLaterBoundary = 14,
    kAfterBoundary = 15,
    kAfterBoundaryCR = 16,
    kAfterBoundaryHyphen = 17,
    kEpilogue = 18,
};

constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char kDelimiterBytes[] = "\r\n--";

// RFC 7230 token characters.
bool isTokenChar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// An absent callback counts as success; a non-zero result stops the parse.
int32_t notify(int32_t (*callback)(MultipartParser*), MultipartParser* parser) {
    return callback ? callback(parser) : 0;
}

// Empty slices are not reported, so a header with an empty value brings no onHeaderValue call.
int32_t notify(int32_t (*callback)(MultipartParser*, const char*, uint64_t), MultipartParser* parser,
               const char* data, uint64_t size) {
    return callback && size > 0 ? callback(parser, data, size) : 0;
}

} // namespace

// Clears the whole record, so the caller's context must be stored after this call. The boundary is
// given without its two leading hyphens, which the states match themselves, and is cut at
// kMaxMultipartBoundaryLength.
int32_t initMultipartParser(MultipartParser* parser, const char* boundary) {
    std::memset(parser, 0, sizeof(*parser));
    const std::size_t length = strnlen(boundary, kMaxMultipartBoundaryLength);
    std::memcpy(parser->boundary, boundary, length);
    parser->boundaryLength = static_cast<int32_t>(length);
    parser->state = kPreamble;
    return 0;
}

void resetMultipartParserCallbacks(MultipartParserCallbacks* callbacks) {
    *callbacks = MultipartParserCallbacks{};
}

// Returns size when the whole chunk was taken in, or a smaller offset where the input broke the
// grammar or a callback returned non-zero. A result of size does not prove that the body is
// complete; onBodyEnd tells that.
uint64_t executeMultipartParser(MultipartParser* parser, const MultipartParserCallbacks* callbacks,
                                const char* data, uint64_t size) {
    const MultipartParserCallbacks& cb = *callbacks;
    const auto length = static_cast<uint64_t>(parser->boundaryLength);
    uint64_t i = 0;
    while (i < size) {
        const char c = data[i];
        switch (parser->state) {
        case kPreamble:
            if (c == '-') {
                parser->state = kFirstHyphen;
            }
            ++i;
            break;
        case kFirstHyphen:
            parser->state = c == '-' ? kFirstBoundary : kPreamble;
            parser->matchIndex = 0;
            ++i;
            break;
        case kFirstBoundary: {
            // matchIndex runs past the boundary to cover the line end: with boundary "ab", 0 and 1
            // match the letters, 2 expects CR and 3 expects LF.
            const auto index = static_cast<uint64_t>(parser->matchIndex);
            if (index < length) {
                if (c != parser->boundary[index]) {
                    return i;
                }
                ++parser->matchIndex;
            } else if (index == length) {
                if (c != kCR) {
                    return i;
                }
                ++parser->matchIndex;
            } else {
                if (c != kLF) {
                    return i;
                }
                parser->matchIndex = 0;
                parser->state = kHeaderLineStart;
                if (notify(cb.onBodyBegin, parser) != 0 || notify(cb.onPartBegin, parser) != 0) {
                    return i;
                }
            }
            ++i;
            break;
        }
        case kHeaderLineStart:
            if (c == kCR) {
                parser->state = kHeadersEndCR;
                ++i;
            } else {
                // The byte is not consumed, because it is the first of the name and kHeaderName
                // reads it again.
                parser->state = kHeaderName;
            }
            break;
        case kHeaderName: {
            uint64_t end = i;
            while (end < size && isTokenChar(static_cast<unsigned char>(data[end]))) {
                ++end;
            }
            if (notify(cb.onHeaderField, parser, data + i, end - i) != 0) {
                return i;
            }
            // The name may go on in the next chunk, so the state stays kHeaderName.
            if (end == size) {
                return size;
            }
            // The returned offset points at the byte that is neither a token character nor a
            // colon.
            if (data[end] != ':') {
                return end;
            }
            parser->state = kBeforeHeaderValue;
            i = end + 1;
            break;
        }
        case kBeforeHeaderValue:
            if (c == ' ' || c == '\t') {
                ++i;
            } else {
                parser->state = kHeaderValue;
            }
            break;
        case kHeaderValue:
        case kPartData: {
            // Only a CR can end a value or open a delimiter, so the run before it goes out in one
            // piece. The CR itself is held back.
            const void* found = std::memchr(data + i, kCR, size - i);
            const uint64_t end = found ? static_cast<uint64_t>(static_cast<const char*>(found) - data) : size;
            const bool isValue = parser->state == kHeaderValue;
            if (notify(isValue ? cb.onHeaderValue : cb.onData, parser, data + i, end - i) != 0) {
                return i;
            }
            if (end == size) {
                return size;
            }
            parser->state = isValue ? kHeaderLineCR : kDataCR;
            i = end + 1;
            break;
        }
        case kHeaderLineCR:
            if (c != kLF) {
                return i;
            }
            parser->state = kHeaderLineStart;
            ++i;
            break;
        case kHeadersEndCR:
            if (c != kLF) {
                return i;
            }
            parser->state = kPartData;
            if (notify(cb.onHeadersComplete, parser) != 0) {
                return i;
            }
            ++i;
            break;
        case kDataCR:
        case kDataCRLF:
        case kDataCRLFHyphen: {
            const char expected = parser->state == kDataCR ? kLF : '-';
            if (c == expected) {
                parser->state = parser->state == kDataCRLFHyphen ? kDelimiter : parser->state + 1;
                ++i;
            } else {
                // What looked like the start of a delimiter was data.
                const uint64_t seen = parser->state - kDataCR + 1;
                // The state gave the count held back: 1 for kDataCR, 2 for kDataCRLF, 3 for
                // kDataCRLFHyphen. The current byte is not consumed, as it may be a CR that opens
                // the real delimiter.
                parser->state = kPartData;
                if (notify(cb.onData, parser, kDelimiterBytes, seen) != 0) {
                    return i;
                }
            }
            break;
        }
        case kDelimiter:
            parser->matchIndex = 0;
            parser->state = kLaterBoundary;
            break;
        case kLaterBoundary: {
            const auto index = static_cast<uint64_t>(parser->matchIndex);
            // The full boundary has matched; the current byte is left for kAfterBoundary to judge.
            if (index == length) {
                parser->matchIndex = 0;
                parser->state = kAfterBoundary;
            } else if (c == parser->boundary[index]) {
                ++parser->matchIndex;
                ++i;
            } else {
                // With boundary "abc" and data "\r\n--abX", onData gets "\r\n--", then "ab", and X
                // is read again as data. The replay uses stored copies because the original bytes
                // may lie in an earlier chunk.
                parser->matchIndex = 0;
                parser->state = kPartData;
                if (notify(cb.onData, parser, kDelimiterBytes, 4) != 0 ||
                    notify(cb.onData, parser, parser->boundary, index) != 0) {
                    return i;
                }
            }
            break;
        }
        case kAfterBoundary:
            if (c == kCR) {
                parser->state = kAfterBoundaryCR;
            } else if (c == '-') {
                parser->state = kAfterBoundaryHyphen;
            } else {
                return i;
            }
            ++i;
            break;
        case kAfterBoundaryCR:
            if (c != kLF) {
                return i;
            }
            parser->state = kHeaderLineStart;
            // The finished part is closed before the next one opens; if onPartEnd returns
            // non-zero, onPartBegin is not called.
            if (notify(cb.onPartEnd, parser) != 0 || notify(cb.onPartBegin, parser) != 0) {
                return i;
            }
            ++i;
            break;
        case kAfterBoundaryHyphen:
            if (c != '-') {
                return i;
            }
            parser->state = kEpilogue;
            if (notify(cb.onPartEnd, parser) != 0 || notify(cb.onBodyEnd, parser) != 0) {
                return i;
            }
            ++i;
            break;
        case kEpilogue:
        default:
            // What follows the closing delimiter is skipped without callbacks.
            i = size;
            break;
        }
    }
    return size;
}

} // namespace OrvexMox
