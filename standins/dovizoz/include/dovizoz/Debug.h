#pragma once

// Tracing: per-category levels, from DOVIZOZ_TRACE ("Category=level,*=level") or set by the host.
// A category traces the levels up to its own level.

#include <cstdint>
#include <dovizoz/Export.h>
#include <functional>
#include <string_view>

namespace dovizoz::debug {

// Changes whenever the trace settings change, so that callers may keep an answer of TraceEnabled.
DOVIZOZ_API uint32_t TraceChangeCount();
// True when `category` traces `level`; with `useDefault`, a category without a level of its own
// follows the "*" level.
DOVIZOZ_API bool TraceEnabled(std::string_view category, int level, bool useDefault);
// Writes `text` as it is (line ends included) when TraceEnabled(category, level, true).
DOVIZOZ_API void Trace(int level, std::string_view category, std::string_view text);

// Sets the category's level ("*": the default); a negative level removes it.
DOVIZOZ_API void SetTraceLevel(std::string_view category, int level);

using TraceSink = std::function<void(int level, std::string_view category, std::string_view text)>;
// Replaces where trace text goes; an empty sink restores the default (the log's file or standard error).
DOVIZOZ_API void SetTraceSink(TraceSink sink);

} // namespace dovizoz::debug
