#pragma once

// The manager's own requests to the library service, sent once the back end is connected: for each
// event its method, path, body and the reader of the answer. An answer travels from the session's
// thread to the background queue, where it is logged and handed to the completion registered for it,
// which is taken out of its registry so that it runs once; the shut-down fails every completion still
// registered.

#include "http/CompletionHandlerRegistry.h"
#include "http/HTTPRequestRegistry.h"
#include "manager/BackEndEvents.h"

#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace OrvexMox {
class Error;
class HTTPSession;
} // namespace OrvexMox

namespace _orvexLumoLib {

class SharedData;

// Where the requests of one connection go: its two registries, the session and the shared data.
struct BackEndChannel {
    CompletionHandlerRegistry::RegistryId completions;
    HTTPRequestRegistry::RegistryId requests;
    std::shared_ptr<OrvexMox::HTTPSession> session;
    std::shared_ptr<SharedData> sharedData;
};

namespace processBackend::states::detail {

// Main queue. Each sends its request, or answers its completion at once when it cannot be sent;
// nothing is thrown.
void handle(events::AddLibrary& event, const BackEndChannel& channel);
void handle(events::FetchLibraries& event, const BackEndChannel& channel);
void handle(events::FetchLibrary& event, const BackEndChannel& channel);
void handle(events::FollowLibrary& event, const BackEndChannel& channel);
void handle(events::RemoveLibrary& event, const BackEndChannel& channel);
void handle(events::ReportElementUsage& event, const BackEndChannel& channel);
void handle(events::FetchLibrariesChanges& event, const BackEndChannel& channel);
void handle(events::FetchSyncChanges& event, const BackEndChannel& channel);

// Ends the waits of the library list's retries at once, and every later one: the shut-down calls it
// once it has answered their callers, so that no retry outlives its connection.
void wakeRetryWaits(SharedData& sharedData);

} // namespace processBackend::states::detail

// "/" followed by the segments joined with "/". Each segment is percent-encoded: an id reaches the
// service as one segment of data, whatever characters it holds ("/", "?", "..").
std::string makeBackEndPath(std::initializer_list<std::string_view> segments);

// Whether a failed attempt at the library list may succeed when sent again: a transport failure or a
// service that is not ready (503). A refusal or an answer that cannot be read never changes.
bool isTransientBackEndFailure(const std::shared_ptr<OrvexMox::Error>& error);

// The library list is sent up to this many times more after a transient failure; retry n waits n units.
inline constexpr uint64_t kLibraryListRetries = 5;
std::chrono::milliseconds listRetryDelayUnit();
// Tests shorten the waits; one second by default.
void setListRetryDelayUnit(std::chrono::milliseconds unit);

} // namespace _orvexLumoLib
