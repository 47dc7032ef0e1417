/*
 * Turns the back end's typed events into HTTP requests to the library service and brings each
 * answer back to the event's completion. A `handle` overload builds path and body, parks the
 * completion in the completion registry and passes its id to `send`, which creates the request,
 * enters it in the request registry and starts it. The answer takes the request out again, is
 * checked and parsed on the session's thread, and reaches the parked handler by way of the
 * background queue. Handlers are found by id and taken out when called, so a late or second answer
 * finds nothing. Only the library list is tried again after a transient failure, with growing
 * waits between the attempts.
 */
#include "manager/BackEndRequests.h"

#include "element/ElementInternal.h"
#include "http/HTTPRequestData.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "queues/BlockingWaitCheck.h"
#include "representation/RepresentationInternal.h"
#include "representation/RepresentationOmtq.h"

#include "json/JsonHttpChecks.h"
#include <OrvexMox/HTTPRequest.h>
#include <OrvexMox/HTTPResponse.h>
#include <OrvexMox/HTTPSession.h>
#include <atomic>
#include <optional>
#include <orvexLumoLib/Error.h>
#include <orvexLumoLib/Logger.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <utility>

namespace _orvexLumoLib {

namespace {

namespace events = processBackend::events;
using HandlerId = CompletionHandlerRegistry::HandlerId;
using RequestId = HTTPRequestRegistry::RequestId;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

constexpr char kHttpLogTag[] = "HTTP Request";
constexpr char kUsageLogTag[] = "ELEMENT_REPORT_USAGE";
constexpr char kJsonContentType[] = "application/json";

// Atomic because the setter and the retries may run on different threads. The wait grows with the
// attempts: at 1000 the first retry comes after 1000 ms and the second after 2000 ms.
std::atomic<int64_t> listRetryDelayUnitMs{1000};

RapidJsonOrError failure(const std::shared_ptr<OrvexMox::Error>& error) {
    return RapidJsonOrError(RapidJsonOrErrorImpl::fromError(error));
}

// ---- Logging ----------------------------------------------------------------------------------------

// 64-bit FNV-1a over the eight bytes of the value, least significant first.
uint64_t fnv1a(uint64_t value) {
    uint64_t hash = 14695981039346656037ull;
    for (int byte = 0; byte < 8; ++byte) {
        // Taking the bytes by shifting gives the same hash on machines of either byte order. For
        // 258 the bytes are 2, 1 and six zeros; the zeros still count, since each round
        // multiplies. The product wraps modulo 2^64, as the hash expects.
        hash ^= (value >> (8 * byte)) & 0xff;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Built from the two ids alone, so the line for the start and the line for the outcome of one
// request carry the same tag and can be matched in the log.
std::string requestTag(HTTPRequestRegistry::RegistryId registry, RequestId request) {
    return "[" + std::to_string(fnv1a(registry.value)) + "-" + std::to_string(fnv1a(request.value)) + "]:";
}

// Null when there is no shared data or it has no logger. The pointer is borrowed: it is good only
// while the caller holds the shared data.
const LoggerInternal* loggerOf(const std::shared_ptr<SharedData>& sharedData) {
    return sharedData ? sharedData->logger.get() : nullptr;
}

// ---- Answers ----------------------------------------------------------------------------------------

// Takes the handler out of its registry and calls it; a handler already taken (answered, or failed by
// the shut-down) and the usage report's id find nothing, and the result is dropped.
void answer(CompletionHandlerRegistry::RegistryId completions, HandlerId handler,
            const RapidJsonOrError& result) {
    if (CompletionHandlerRegistry::Entry* registry = CompletionHandlerRegistry::find(completions)) {
        registry->callHandler(handler, result);
    }
}

RapidJsonOrError resultOfExchange(const std::shared_ptr<OrvexMox::HTTPRequest>& request,
                                  const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                                  const std::shared_ptr<OrvexMox::Error>& error) {
    // A transport error comes before any look at the response, and the original error is kept
    // inside the connection error. Callers can thus test for one code, as
    // `isTransientBackEndFailure` does.
    if (error) {
        return failure(createError(kErrorHTTPConnectionError, error));
    }
    // Without a response there is no status to check, so the check is skipped and the parser alone
    // decides the result.
    if (!response) {
        return parseHTTPResponseJson(response);
    }
    // The check and the parser may throw. This runs inside the session's completion, so whatever
    // they throw is turned into a failed result here, and a thrown null pointer is replaced so
    // that the failure still carries an error.
    try {
        checkHTTPResponse(request, response);
        return parseHTTPResponseJson(response);
    } catch (const std::shared_ptr<OrvexMox::Error>& thrown) {
        return failure(thrown ? thrown : predefinedError(kErrorLogicalError));
    } catch (...) {
        return failure(predefinedError(kErrorLogicalError));
    }
}

void logOutcome(const std::shared_ptr<SharedData>& sharedData, const std::string& tag,
                const std::string& method, const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                const std::shared_ptr<OrvexMox::Error>& error) {
    const LoggerInternal* logger = loggerOf(sharedData);
    if (!logger) {
        return;
    }
    if (error) {
        logger->logLazily(orvexLumoLib::kLogLevelError, kHttpLogTag, [&] {
            return tag + method + "() - failed: " + std::to_string(error->code()) + ":" +
                   error->description();
        });
    } else {
        // A request that ended with neither error nor response is logged with status 0.
        logger->logLazily(orvexLumoLib::kLogLevelInfo, kHttpLogTag, [&] {
            return tag + method + "() - " + std::to_string(response ? response->statusCode() : 0);
        });
    }
}

// Where the answer of one request goes. The session's thread only takes the request out of its
// registry and reads the answer; the rest runs on the background queue.
OrvexMox::HTTPCompletionHandler exchangeCompletion(const BackEndChannel& channel, RequestId requestId,
                                                   HandlerId handler) {
    // The registries are captured by id and looked up when the answer arrives, so a request still
    // under way does not depend on their being there. The shared data is captured as a pointer,
    // which keeps its background queue and logger alive until then.
    return [completions = channel.completions, requests = channel.requests, sharedData = channel.sharedData,
            requestId, handler](const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                                const std::shared_ptr<OrvexMox::Error>& error) {
        HttpCompletionScope answering;
        std::shared_ptr<OrvexMox::HTTPRequest> request;
        // The pointer stays empty when the entry or the whole registry has gone already. The
        // answer is still delivered, and the log line then has an empty method name.
        if (HTTPRequestRegistry::Entry* running = HTTPRequestRegistry::find(requests)) {
            request = running->remove(requestId).first;
        }
        RapidJsonOrError result = resultOfExchange(request, response, error);
        auto deliver = [completions, requests, sharedData, requestId, handler, request, response, error,
                        result = std::move(result)] {
            logOutcome(sharedData, requestTag(requests, requestId), request ? request->getHTTPMethod() : "",
                       response, error);
            answer(completions, handler, result);
        };
        // The closure is passed as a copy, not moved, so that it can still be called here when the
        // queue refuses it.
        if (!sharedData || !sharedData->backgroundQueue.enqueue(deliver)) {
            // Nothing is lost when the background queue is gone: the answer is delivered here.
            deliver();
        }
    };
}

// Registers the request, logs that it started and starts it.
void startHTTPRequest(const BackEndChannel& channel, HandlerId handler,
                      const std::shared_ptr<OrvexMox::HTTPRequest>& request, const std::string& path) {
    // Both are needed: a null request cannot be started, and without the registry a running one
    // could not be tracked. The handler is answered at once on the calling thread.
    HTTPRequestRegistry::Entry* running = HTTPRequestRegistry::find(channel.requests);
    if (!request || !running) {
        answer(channel.completions, handler, failure(predefinedError(kErrorHTTPConnectionError)));
        return;
    }
    // The entry must exist before `invoke`, because an answer may arrive inside that call and
    // looks the request up by this id.
    const RequestId requestId = running->add(request);
    if (const LoggerInternal* logger = loggerOf(channel.sharedData)) {
        logger->logLazily(orvexLumoLib::kLogLevelInfo, kHttpLogTag, [&] {
            return requestTag(channel.requests, requestId) + request->getHTTPMethod() + "(" + path +
                   ") - started";
        });
    }
    std::shared_ptr<OrvexMox::HTTPTransferContext> context;
    try {
        context = request->invoke(exchangeCompletion(channel, requestId, handler), {});
    } catch (...) {
        // A handler that an answer inside invoke has taken already is not answered twice.
        const auto error = unmadeRequestError();
        // A request that failed to start will bring no answer to remove its entry, so it is
        // removed here.
        running->remove(requestId);
        answer(channel.completions, handler, failure(error));
        return;
    }
    // An answer that came inside invoke has taken the entry out already; the context is dropped then.
    running->replace(requestId, std::move(context));
}

// Each way out leads to an answer for the handler: a missing session and a request that cannot be
// made are answered here on the calling thread, the rest by `startHTTPRequest`. Callers therefore
// need no failure path of their own after calling it.
void send(const BackEndChannel& channel, HandlerId handler, const std::string& method,
          const std::string& path, const std::optional<std::string>& body) {
    if (!channel.session) {
        answer(channel.completions, handler, failure(predefinedError(kErrorBackEndUnreachable)));
        return;
    }
    std::shared_ptr<OrvexMox::HTTPRequest> request;
    try {
        request = channel.session->createRequest(method, path);
        // No body and an empty body differ: `std::nullopt` leaves the request without data or
        // content type, while an empty string is still set as JSON data. A null request passes
        // through and is answered by `startHTTPRequest`.
        if (request && body) {
            request->setData(*body, std::string(kJsonContentType));
        }
    } catch (...) {
        answer(channel.completions, handler, failure(unmadeRequestError()));
        return;
    }
    startHTTPRequest(channel, handler, request, path);
}

// ---- Completions of the typed events ----------------------------------------------------------------

template <class Value, class Reader>
orvexLumoLib::ValueOrError<Value> adaptCompletionResult(const RapidJsonOrError& result,
                                                        const Reader& reader) {
    // The service's error is passed on unchanged; an invalid result that carries none gets a
    // logical error, so the completion is not handed a failure without a reason.
    if (!result.isValid()) {
        return orvexLumoLib::ValueOrError<Value>(result.error() ? result.error()
                                                                : predefinedError(kErrorLogicalError));
    }
    // Readers may throw on JSON of an unexpected shape. The completion must still be called once,
    // so the exception becomes its result.
    try {
        return reader(result.value());
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        return orvexLumoLib::ValueOrError<Value>(error ? error : predefinedError(kErrorLogicalError));
    } catch (...) {
        return orvexLumoLib::ValueOrError<Value>(predefinedError(kErrorLogicalError));
    }
}

// Moves the event's completion into the registry behind the reader of its answer; the invalid id
// when there is no registry, the completion then having been answered.
template <class Value, class Event, class Reader>
HandlerId registerCompletion(const BackEndChannel& channel, Event& event, Reader reader) {
    // Emptying the event's completion marks it as consumed. The dispatch answers a completion
    // still left in the event, and this one would then be answered twice.
    auto completion = std::exchange(event.completion, {});
    CompletionHandlerRegistry::Entry* registry = CompletionHandlerRegistry::find(channel.completions);
    if (!registry) {
        if (completion) {
            completion(orvexLumoLib::ValueOrError<Value>(predefinedError(kErrorLogicalError)));
        }
        return CompletionHandlerRegistry::kInvalidHandlerId;
    }
    // The reader runs only when the handler is called, on the thread that delivers the answer, so
    // it must not hold references to the event or to locals of the `handle` that passed it.
    return registry->addHandler(CompletionHandlerRegistry::JsonCompletion(
        [completion = std::move(completion), reader = std::move(reader)](RapidJsonOrError result) {
            if (completion) {
                completion(adaptCompletionResult<Value>(result, reader));
            }
        }));
}

orvexLumoLib::ValueOrError<BackEndLibraryInfo> readLibrary(const rapidjson::Value& value) {
    return BackEndLibraryInfo::createFromJson(value);
}

orvexLumoLib::ValueOrError<std::shared_ptr<std::vector<BackEndLibraryInfo>>>
readLibraries(const rapidjson::Value& value) {
    return BackEndLibraryInfo::createLibrariesFromJson(value);
}

// Any valid JSON answer, an empty body included, is a success.
orvexLumoLib::ValueOrError<bool> readAnything(const rapidjson::Value&) {
    return orvexLumoLib::ValueOrError<bool>(true);
}

// ---- Bodies -----------------------------------------------------------------------------------------

template <class Members>
std::string objectText(Members members) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    members(writer);
    writer.EndObject();
    // The explicit size keeps the whole text without a search for its terminator.
    return std::string(buffer.GetString(), buffer.GetSize());
}

void writeMember(JsonWriter& writer, const char* key, const std::string& value) {
    writer.Key(key);
    // The length is passed so that a value with a zero byte inside is written whole instead of
    // being cut at that byte.
    writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
}

// ---- The library list's retries ---------------------------------------------------------------------

bool callerStillWaits(const BackEndChannel& channel, HandlerId finalHandler) {
    // Asked before each further attempt: the final handler must still be parked, which it no
    // longer is once it was answered or failed, and the shut-down must not have begun. Without
    // shared data only the first is checked.
    const CompletionHandlerRegistry::Entry* registry = CompletionHandlerRegistry::find(channel.completions);
    return registry && registry->hasHandler(finalHandler) &&
           !(channel.sharedData && channel.sharedData->shut);
}

// Answers from the background queue, where every answer comes; here when it takes no more work.
void answerOnBackgroundQueue(const BackEndChannel& channel, HandlerId handler,
                             const RapidJsonOrError& result) {
    auto tell = [completions = channel.completions, handler, result] {
        answer(completions, handler, result);
    };
    if (!channel.sharedData || !channel.sharedData->backgroundQueue.enqueue(tell)) {
        tell();
    }
}

// The channel of a retry: through the session the manager holds by then. After the library process was
// launched again, the session of the first attempt leads to a process that is gone.
BackEndChannel withCurrentSession(const BackEndChannel& channel) {
    // The copy keeps its registries and shared data, so ids made for earlier attempts stay valid.
    // If the manager holds no usable session at the moment, the old one is kept and the attempt
    // fails or succeeds through it.
    BackEndChannel current = channel;
    if (channel.sharedData) {
        const SharedData::ServiceSession session = channel.sharedData->serviceSession();
        if (session.isValid() && session.value()) {
            current.session = session.value();
        }
    }
    return current;
}

// One attempt at a GET whose transient failures are sent again, up to `retryLimit` times; the last
// result, success or failure, goes to the final handler.
void retryAbleInvokeGetRequest(const BackEndChannel& channel, HandlerId finalHandler, const std::string& path,
                               uint64_t retryLimit, uint64_t attempt) {
    // The final handler lived in the same registry, so with that gone nobody is left to answer.
    CompletionHandlerRegistry::Entry* registry = CompletionHandlerRegistry::find(channel.completions);
    if (!registry) {
        return;
    }
    // Each attempt gets a handler of its own, while the caller's stays parked under `finalHandler`
    // through all of them. That is what lets `callerStillWaits` notice that the caller was
    // answered by someone else in the meantime.
    const HandlerId attemptHandler = registry->addHandler(CompletionHandlerRegistry::JsonCompletion(
        [channel, finalHandler, path, retryLimit, attempt](RapidJsonOrError result) {
            // Attempts count from 0, so a limit of 2 allows three requests: attempts 0 and 1 may
            // be followed by another, and attempt 2 gives its result to the caller whatever it is.
            // A failure that is not transient ends the series at once.
            const bool retry = !result.isValid() && attempt < retryLimit &&
                               isTransientBackEndFailure(result.error()) &&
                               callerStillWaits(channel, finalHandler);
            if (!retry) {
                answer(channel.completions, finalHandler, result);
                return;
            }
            // The wait holds no thread of the SDK's queues. The next attempt is sent from the main queue,
            // where the shut-down runs, so that it is either sent before the shut-down fails it or not
            // sent at all; a wait that ends without one answers on the background queue, as every answer.
            if (!channel.sharedData) {
                answer(channel.completions, finalHandler, result);
                return;
            }
            // The last failure travels along, so that there is a real error to report if the
            // caller's wait ends before another attempt is made.
            auto sendAgain = [channel, finalHandler, path, retryLimit, attempt, result] {
                if (callerStillWaits(channel, finalHandler)) {
                    retryAbleInvokeGetRequest(withCurrentSession(channel), finalHandler, path, retryLimit,
                                              attempt + 1);
                } else {
                    answer(channel.completions, finalHandler, result);
                }
            };
            channel.sharedData->listRetryDelays.post(
                listRetryDelayUnit() * static_cast<int64_t>(attempt + 1),
                [channel, finalHandler, result, sendAgain = std::move(sendAgain)] {
                    // Checked once here and once more in `sendAgain`, because the shut-down may
                    // begin while the work waits in the main queue.
                    if (!callerStillWaits(channel, finalHandler) ||
                        !channel.sharedData->mainQueue.enqueue(sendAgain)) {
                        answerOnBackgroundQueue(channel, finalHandler, result);
                    }
                });
        }));
    // Sent under the attempt's handler, so a missing session, which `send` answers itself, is
    // judged for a retry like a failure from the network.
    send(channel, attemptHandler, "GET", path, std::nullopt);
}

// A representation given by the caller wins; otherwise the first primary one of the element is
// taken. An empty result means there is nothing to report on, and the caller then sends nothing.
std::string usageRepresentationId(const events::ReportElementUsage& event) {
    if (event.representation) {
        return event.representation->omtqPointer()->storedId;
    }
    if (event.element) {
        for (const auto& representation : event.element->_representationsVector()) {
            if (representation && representation->omtqPointer()->relationship_() == orvexLumoLib::kPrimary) {
                return representation->omtqPointer()->storedId;
            }
        }
    }
    return {};
}

// A long poll: its completion receives the reply itself, and its body is sent as it is.
template <class Event>
void sendNotificationFetch(Event& event, const BackEndChannel& channel, const std::string& path) {
    // Unlike `registerCompletion`, no reader stands between: the parked handler is the event's own
    // completion, which sees failures and JSON alike. It is taken out of the event in both
    // branches, so the dispatch does not answer it again.
    CompletionHandlerRegistry::Entry* registry = CompletionHandlerRegistry::find(channel.completions);
    if (!registry) {
        if (auto completion = std::exchange(event.completion, {})) {
            completion(failure(predefinedError(kErrorLogicalError)));
        }
        return;
    }
    const HandlerId handler =
        registry->addHandler(CompletionHandlerRegistry::JsonCompletion(std::exchange(event.completion, {})));
    send(channel, handler, "POST", path, event.body);
}

} // namespace

// Segments are encoded one by one, so a slash inside an id cannot split the path;
// {"notifications", "libraries", "sync"} gives "/notifications/libraries/sync". A query has to be
// appended to the result, as for `RemoveLibrary`, since as a segment its question mark would be
// encoded.
std::string makeBackEndPath(std::initializer_list<std::string_view> segments) {
    std::string path;
    for (const std::string_view segment : segments) {
        path += '/';
        path += encodedPathSegment(std::string(segment));
    }
    return path;
}

bool isTransientBackEndFailure(const std::shared_ptr<OrvexMox::Error>& error) {
    // Error codes have meaning only within their domain, so an equal number from another domain
    // does not cause a retry. A null error is not transient either.
    if (!error || error->domain() != kLumoLibrariesErrorDomain) {
        return false;
    }
    return error->code() == kErrorHTTPConnectionError || error->code() == kErrorBackEndUnreachable;
}

std::chrono::milliseconds listRetryDelayUnit() {
    return std::chrono::milliseconds(listRetryDelayUnitMs.load());
}

// Takes effect for waits posted afterwards; one already posted keeps the length it was given.
void setListRetryDelayUnit(std::chrono::milliseconds unit) {
    listRetryDelayUnitMs = unit.count();
}

namespace processBackend::states::detail {

void handle(events::AddLibrary& event, const BackEndChannel& channel) {
    // An empty name or toolkit id is left out of the body, rather than sent under a stand-in key.
    const std::string body = objectText([&](JsonWriter& writer) {
        if (!event.name.empty()) {
            writeMember(writer, "name", event.name);
        }
        if (!event.toolkitId.empty()) {
            // The inner object is written only together with its member. Name "A" and toolkit id
            // "t1" give {"name":"A","custom_data":{"toolkit#id":"t1"}}, and with both empty the
            // body is {}.
            writer.Key("custom_data");
            writer.StartObject();
            writeMember(writer, "toolkit#id", event.toolkitId);
            writer.EndObject();
        }
    });
    const HandlerId handler = registerCompletion<BackEndLibraryInfo>(channel, event, readLibrary);
    // The invalid id means the completion has been answered with an error already. Sending all the
    // same would create a library after its caller was told of a failure.
    if (handler != CompletionHandlerRegistry::kInvalidHandlerId) {
        send(channel, handler, "POST", makeBackEndPath({"libraries"}), body);
    }
}

void handle(events::FetchLibraries& event, const BackEndChannel& channel) {
    const HandlerId finalHandler =
        registerCompletion<std::shared_ptr<std::vector<BackEndLibraryInfo>>>(channel, event, readLibraries);
    // A read can be repeated without changing anything at the service, which is why this request
    // may go through the retries.
    if (finalHandler != CompletionHandlerRegistry::kInvalidHandlerId) {
        retryAbleInvokeGetRequest(channel, finalHandler, makeBackEndPath({"libraries"}), kLibraryListRetries,
                                  0);
    }
}

void handle(events::FetchLibrary& event, const BackEndChannel& channel) {
    const std::string path = makeBackEndPath({"libraries", event.libraryId});
    const HandlerId handler = registerCompletion<BackEndLibraryInfo>(channel, event, readLibrary);
    if (handler != CompletionHandlerRegistry::kInvalidHandlerId) {
        send(channel, handler, "GET", path, std::nullopt);
    }
}

void handle(events::FollowLibrary& event, const BackEndChannel& channel) {
    // Goes to the same path as `AddLibrary`; the `follow` member tells the two apart. Unlike
    // there, empty values are written as empty strings.
    const std::string body = objectText([&](JsonWriter& writer) {
        writeMember(writer, "id", event.libraryId);
        writeMember(writer, "url", event.externalUrl);
        writer.Key("follow");
        writer.Bool(true);
    });
    const HandlerId handler = registerCompletion<bool>(channel, event, readAnything);
    if (handler != CompletionHandlerRegistry::kInvalidHandlerId) {
        send(channel, handler, "POST", makeBackEndPath({"libraries"}), body);
    }
}

void handle(events::RemoveLibrary& event, const BackEndChannel& channel) {
    const std::shared_ptr<LibraryInternal> library = event.library;
    // Taking the completion out before calling it leaves nothing for the dispatch to answer a
    // second time.
    if (!library) {
        if (auto completion = std::exchange(event.completion, {})) {
            completion(orvexLumoLib::ValueOrError<bool>(predefinedError(kErrorInvalidArgument)));
        }
        return;
    }
    std::string path = makeBackEndPath({"libraries", library->_storedId()});
    // The order decides when both hold: a public library that is also incoming is unfollowed, not
    // left. One that is neither is deleted by the plain path, and for an incoming library "L1" the
    // path is "/libraries/L1?action=leave".
    if (library->publicLibrary) {
        path += "?action=unfollow";
    } else if (library->collaboration == orvexLumoLib::Library::kIncoming) {
        path += "?action=leave";
    }
    // Until the service's removal notice, the library stays listed while it is unfollowed or left.
    if (library->publicLibrary || library->collaboration == orvexLumoLib::Library::kIncoming) {
        // Set before the request goes out, so the mark is in place whenever the service's answer
        // or notice arrives. A library that is really deleted does not get it.
        library->removalPending.exchange(true);
    }
    const HandlerId handler = registerCompletion<bool>(channel, event, readAnything);
    if (handler != CompletionHandlerRegistry::kInvalidHandlerId) {
        send(channel, handler, "DELETE", path, std::nullopt);
    }
}

void handle(events::ReportElementUsage& event, const BackEndChannel& channel) {
    const std::string libraryId = event.library ? event.library->_storedId() : std::string();
    const std::string elementId = event.element ? event.element->_storedId() : std::string();
    const std::string representationId = usageRepresentationId(event);
    // Without this id the path would name no representation, so the report is dropped with a log
    // line and no request is made.
    if (representationId.empty()) {
        if (const LoggerInternal* logger = loggerOf(channel.sharedData)) {
            logger->logLazily(orvexLumoLib::kLogLevelError, kUsageLogTag, [&] {
                return libraryId + ":" + elementId + ": Element does not have a valid primary representation";
            });
        }
        return;
    }
    const std::string body =
        objectText([&](JsonWriter& writer) { writeMember(writer, "optName", event.optName); });
    // No completion waits for this answer: the invalid id finds no handler, and the outcome shows
    // only in the request log.
    send(channel, CompletionHandlerRegistry::kInvalidHandlerId, "POST",
         makeBackEndPath({"libraries", libraryId, "elements", elementId, "representations", representationId,
                          "report_usage"}),
         body);
}

void handle(events::FetchLibrariesChanges& event, const BackEndChannel& channel) {
    sendNotificationFetch(event, channel, makeBackEndPath({"notifications", "libraries"}));
}

void handle(events::FetchSyncChanges& event, const BackEndChannel& channel) {
    sendNotificationFetch(event, channel, makeBackEndPath({"notifications", "libraries", "sync"}));
}

// The order with the shut-down matters: a wait that ends after `shut` is set answers with its last
// failure, while one that ends before asks the main queue for another attempt.
void wakeRetryWaits(SharedData& sharedData) {
    sharedData.listRetryDelays.release();
}

} // namespace processBackend::states::detail

} // namespace _orvexLumoLib
