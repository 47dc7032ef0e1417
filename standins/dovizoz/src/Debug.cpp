/*
 * Decides which trace texts are written and where they go. The levels are read from the
 * environment when the state is first used and can be changed afterwards; Trace checks them, then
 * passes the text to the installed sink or, without one, writes a prefixed line to the default
 * output. One mutex guards levels and sink, while the change counter is atomic so that callers can
 * poll it without locking.
 */
#include "Environment.h"
#include "Output.h"

#include <atomic>
#include <dovizoz/Debug.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace dovizoz::debug {

namespace {

constexpr std::string_view kDefaultCategory = "*";

struct TraceState {
    // DOVIZOZ_TRACE: "Category=level,*=level"; entries that do not parse are skipped.
    TraceState() {
        const std::string setting = detail::environmentVariable("DOVIZOZ_TRACE").value_or("");
        size_t start = 0;
        while (start < setting.size()) {
            // With "A=2,*=1" the first comma is at 3, giving entry "A=2" and a new start of 4; no
            // comma follows, so min() takes the size, 7, and the last entry is "*=1". Start then
            // becomes 8 and the loop ends.
            const size_t end = std::min(setting.find(',', start), setting.size());
            const std::string entry = setting.substr(start, end - start);
            const size_t equals = entry.find('=');
            if (equals != std::string::npos && equals > 0) {
                try {
                    // std::stoi throws when there is no number or it does not fit an int. The
                    // right side of an assignment is evaluated first, so a throw leaves no entry
                    // for that category.
                    levels[entry.substr(0, equals)] = std::stoi(entry.substr(equals + 1));
                } catch (const std::exception&) {
                }
            }
            start = end + 1;
        }
    }

    std::mutex mutex;
    std::map<std::string, int, std::less<>> levels;
    std::shared_ptr<const TraceSink> sink;
    std::atomic<uint32_t> changes{1};
};

TraceState& state() {
    static TraceState* traceState = new TraceState;
    return *traceState;
}

} // namespace

uint32_t TraceChangeCount() {
    return state().changes;
}

bool TraceEnabled(std::string_view category, int level, bool useDefault) {
    TraceState& traceState = state();
    std::lock_guard lock(traceState.mutex);
    auto found = traceState.levels.find(category);
    if (found == traceState.levels.end() && useDefault) {
        found = traceState.levels.find(kDefaultCategory);
    }
    // With levels A=2 and *=1, category "B" traces level 1 only if useDefault is set, and "A"
    // never falls back to "*". With no level found the answer is false.
    return found != traceState.levels.end() && level <= found->second;
}

void Trace(int level, std::string_view category, std::string_view text) {
    if (!TraceEnabled(category, level, true)) {
        return;
    }
    std::shared_ptr<const TraceSink> sink;
    {
        TraceState& traceState = state();
        std::lock_guard lock(traceState.mutex);
        // Takes a share of the sink and calls it after unlocking: the sink may then use this API
        // itself without deadlock, and it stays alive if another thread replaces it during the
        // call.
        sink = traceState.sink;
    }
    if (sink) {
        (*sink)(level, category, text);
        return;
    }
    std::string line =
        "[trace " + std::to_string(level) + " " + std::string(category) + "] " + std::string(text);
    if (line.empty() || line.back() != '\n') {
        line.push_back('\n');
    }
    detail::writeOutput(line);
}

void SetTraceLevel(std::string_view category, int level) {
    TraceState& traceState = state();
    {
        std::lock_guard lock(traceState.mutex);
        if (level < 0) {
            if (auto found = traceState.levels.find(category); found != traceState.levels.end()) {
                traceState.levels.erase(found);
            }
        } else {
            traceState.levels[std::string(category)] = level;
        }
    }
    // Raised only after the levels have changed; the other way round, a caller could store an old
    // answer under the new count.
    ++traceState.changes;
}

void SetTraceSink(TraceSink sink) {
    TraceState& traceState = state();
    std::lock_guard lock(traceState.mutex);
    traceState.sink = sink ? std::make_shared<const TraceSink>(std::move(sink)) : nullptr;
}

} // namespace dovizoz::debug
