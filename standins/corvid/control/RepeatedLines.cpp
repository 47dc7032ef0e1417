/*
 * Thins out repeated lines: a table keyed by the full text remembers when each line was last said
 * and how many repeats were held back since. Threads may share one table, which its mutex guards.
 */
#include "RepeatedLines.h"

#include <cstdio>

namespace orvex::corvid::detail {

namespace {

// Causes are few; a caller that makes up new ones without end does not grow the table without end.
constexpr size_t kMostLines = 64;

} // namespace

RepeatedLines::RepeatedLines(Clock::duration interval, std::function<Clock::time_point()> now)
    : _interval(interval)
    , _now(std::move(now)) {}

std::optional<std::string> RepeatedLines::take(const std::string& line) {
    const Clock::time_point now = _now();
    const std::lock_guard lock(_mutex);
    auto found = _said.find(line);
    if (found == _said.end()) {
        if (_said.size() >= kMostLines) {
            _said.clear();
        }
        _said.emplace(line, Said{now, 0});
        return line;
    }
    Said& said = found->second;
    // The interval runs from the last time said, not from the last repeat: with 60 s, a line taken
    // at 0, 10, 20 and 70 s comes out at 0 and, with "2 more times", at 70.
    if (now - said.at < _interval) {
        ++said.heldBack;
        return std::nullopt;
    }
    std::string text = line;
    if (said.heldBack > 0) {
        text += " (" + std::to_string(said.heldBack) + " more times since it was last said)";
    }
    said = Said{now, 0};
    return text;
}

void sayToStandardError(RepeatedLines& lines, const std::string& line) {
    if (const std::optional<std::string> text = lines.take(line)) {
        std::fprintf(stderr, "%s\n", text->c_str());
    }
}

} // namespace orvex::corvid::detail
