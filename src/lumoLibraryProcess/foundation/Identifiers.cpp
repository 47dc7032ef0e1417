#include "foundation/Identifiers.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string_view>

namespace _orvexLumoLib {

namespace {

// Reached from the main queue and from host threads at once.
std::atomic<uint64_t> localIdCounter{0};

bool isReferenceIdCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool isReferenceId(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isReferenceIdCharacter);
}

bool isLineTerminator(char c) {
    return c == '\n' || c == '\r';
}

} // namespace

std::string generateLocalId() {
    const uint64_t value = localIdCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    return "local-" + std::to_string(value);
}

std::string& toForwardSlashes(std::string& path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The whole-text match of "cloud-asset://([^/]+)(.+)/([A-Za-z0-9-]+);node=([A-Za-z0-9-]+)" (ECMAScript,
// where '.' takes no line terminator), written out by hand: a library regex engine recurses once per
// character and overflows the stack on long texts.
orvexLumoLib::ValueOrError<std::pair<std::string, std::string>>
parseCloudAssetReference(const std::string& reference) {
    using Result = orvexLumoLib::ValueOrError<std::pair<std::string, std::string>>;
    constexpr std::string_view kScheme = "cloud-asset://";
    constexpr std::string_view kNodeMarker = ";node=";
    const Result mismatch(predefinedError(kErrorInvalidArgument));

    std::string_view text(reference);
    if (!text.starts_with(kScheme)) {
        return mismatch;
    }
    text.remove_prefix(kScheme.size());

    // The node id holds no '=', so it is what follows the last '='.
    const size_t nodeStart = text.rfind('=');
    if (nodeStart == std::string_view::npos || nodeStart + 1 < kNodeMarker.size() ||
        text.substr(nodeStart + 1 - kNodeMarker.size(), kNodeMarker.size()) != kNodeMarker) {
        return mismatch;
    }
    const std::string_view nodeId = text.substr(nodeStart + 1);
    text = text.substr(0, nodeStart + 1 - kNodeMarker.size());

    // The segment holds no '/', so it is what follows the last '/'.
    const size_t segmentStart = text.rfind('/');
    if (segmentStart == std::string_view::npos) {
        return mismatch;
    }
    const std::string_view segment = text.substr(segmentStart + 1);
    const std::string_view host = text.substr(0, segmentStart);
    if (!isReferenceId(nodeId) || !isReferenceId(segment)) {
        return mismatch;
    }

    // What lies before the segment splits into at least one character other than '/' and then at least
    // one character without line terminators; the later the split, the fewer characters the second part
    // must vouch for.
    const size_t split = std::min(host.find('/'), host.size() - std::min<size_t>(host.size(), 1));
    if (split == 0 ||
        std::any_of(host.begin() + static_cast<std::ptrdiff_t>(split), host.end(), isLineTerminator)) {
        return mismatch;
    }
    return std::pair<std::string, std::string>(segment, nodeId);
}

} // namespace _orvexLumoLib
