#pragma once

// Lines that a caller's retries would say again and again, such as a launch that fails each time for the
// same reason: each is said the first time, then at most once per interval, with how often it was held
// back meanwhile.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace orvex::corvid::detail {

class RepeatedLines {
public:
    using Clock = std::chrono::steady_clock;

    explicit RepeatedLines(Clock::duration interval, std::function<Clock::time_point()> now = Clock::now);

    /// The text to say for `line` now, or nothing when it was said within the interval.
    std::optional<std::string> take(const std::string& line);

private:
    struct Said {
        Clock::time_point at;
        size_t heldBack = 0;
    };

    const Clock::duration _interval;
    const std::function<Clock::time_point()> _now;
    std::mutex _mutex;
    std::map<std::string, Said> _said;
};

/// Writes `line` to standard error as `lines` lets it through.
void sayToStandardError(RepeatedLines& lines, const std::string& line);

} // namespace orvex::corvid::detail
