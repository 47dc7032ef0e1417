// The local path of a representation's content: known at once for a file handed in or a path learned
// before, otherwise asked of the library service on the manager's session, for one representation or
// for a representation and every descendant that has content.

#include "element/ElementInternal.h"
#include "http/HTTPRequestData.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "queues/AsyncRequestContextInternal.h"
#include "queues/BlockingWaitCheck.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"
#include "representation/ContentPathAnswer.h"
#include "representation/RepresentationImpl.h"
#include "representation/RepresentationTreeWalk.h"

#include "json/JsonHttpChecks.h"
#include <OrvexMox/HTTPRequest.h>
#include <OrvexMox/HTTPResponse.h>
#include <OrvexMox/HTTPSession.h>
#include <initializer_list>
#include <limits>
#include <mutex>

namespace _orvexLumoLib {

namespace {

using PathResult = orvexLumoLib::ValueOrError<std::string>;

// "/libraries/<library>/elements/<element>/representations/<representation>/path". Each id is one
// segment: percent-encoded, so that an id can never reach another resource of the service.
std::string contentPathResource(const std::string& libraryId, const std::string& elementId,
                                const std::string& representationId) {
    std::string resource;
    for (const std::string& segment : std::initializer_list<std::string>{
             "libraries", libraryId, "elements", elementId, "representations", representationId, "path"}) {
        resource += '/';
        resource += encodedPathSegment(segment);
    }
    return resource;
}

PathResult pathFromExchange(const std::shared_ptr<OrvexMox::HTTPRequest>& request,
                            const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                            const std::shared_ptr<OrvexMox::Error>& transferError) {
    try {
        if (transferError) {
            return PathResult(createError(kErrorHTTPConnectionError, transferError));
        }
        if (!response) {
            return PathResult(createErrorWithMessage(kErrorHTTPConnectionError, "response is null", nullptr));
        }
        checkHTTPResponse(request, response);
        const RapidJsonOrError answer = parseHTTPResponseJson(response);
        if (!answer.isValid()) {
            return PathResult(answer.error());
        }
        return localPathFromAnswer(answer.value());
    } catch (...) {
        return PathResult(Detail::errorOfCurrentException());
    }
}

// Where the answers of one cacheContent meet. They come on the main queue, or on an answering thread
// when the main queue refused to take one, so the gathering keeps its own lock.
struct ContentPathGathering {
    std::mutex mutex;
    orvexLumoLib::ContentPathMap paths;
    size_t expected = 0;
    size_t arrived = 0;
    bool delivered = false;
    std::shared_ptr<ContentPathMapPromise> promise;
    orvexLumoLib::ContentPathMapCallback completion;
    std::shared_ptr<AsyncRequestContextInternal> context;
    std::shared_ptr<SharedData> sharedData;

    // Takes one answer; the last one expected delivers the map.
    void take(const std::shared_ptr<const orvexLumoLib::Representation>& key, const PathResult& result) {
        std::unique_lock lock(mutex);
        if (delivered) {
            return;
        }
        paths.insert_or_assign(key, result);
        ++arrived;
        deliverWhenComplete(lock);
    }
    // Files a failure that is not an answer.
    void note(const std::shared_ptr<const orvexLumoLib::Representation>& key, const PathResult& result) {
        std::lock_guard lock(mutex);
        if (!delivered) {
            paths.insert_or_assign(key, result);
        }
    }
    // No more questions than `asked` go out; the map is delivered once their answers are in.
    void expect(size_t asked) {
        std::unique_lock lock(mutex);
        expected = asked;
        deliverWhenComplete(lock);
    }

private:
    void deliverWhenComplete(std::unique_lock<std::mutex>& lock) {
        if (delivered || arrived < expected) {
            return;
        }
        delivered = true;
        // The caller's map is its own: no later answer changes it.
        auto map = std::make_shared<orvexLumoLib::ContentPathMap>(paths);
        lock.unlock();
        context->markCompleted();
        if (completion) {
            auto answer = [callback = completion, map] { callback(map); };
            if (!sharedData->callbackQueue.enqueue(answer)) {
                answer();
            }
        }
        promise->set_value(std::move(map));
    }
};

} // namespace

// --- Calling thread ---------------------------------------------------------------------------------------

orvexLumoLib::ResultFuture<std::string>
RepresentationInternal::contentPath(std::shared_ptr<orvexLumoLib::AsyncRequestContext>* context,
                                    orvexLumoLib::ResultCallback<std::string> callback) {
    auto promise = std::make_shared<ResultPromise<std::string>>();
    auto future = promise->get_future();
    std::shared_ptr<AsyncRequestContextInternal> request = AsyncRequestContextImpl::create();
    if (context) {
        *context = request;
    }
    auto self = sharedInternal();
    if (!self) {
        notifyError<std::string>(currentSharedData().get(), promise, std::move(callback),
                                 predefinedError(kErrorLogicalError));
        return future;
    }
    enqueueOmtqMemberFunctionWithParams(currentSharedData(), std::move(self),
                                        &RepresentationOmtq::contentPath_, promise, std::move(request),
                                        Completion<std::string>(std::move(callback)));
    return future;
}

std::future<std::shared_ptr<orvexLumoLib::ContentPathMap>>
RepresentationInternal::cacheContent(std::shared_ptr<orvexLumoLib::AsyncRequestContext>* context,
                                     orvexLumoLib::ContentPathMapCallback callback) {
    auto promise = std::make_shared<ContentPathMapPromise>();
    auto future = promise->get_future();
    std::shared_ptr<AsyncRequestContextInternal> request = AsyncRequestContextImpl::create();
    if (context) {
        *context = request;
    }
    if (auto self = sharedInternal()) {
        enqueueOmtqMemberFunctionWithParams(currentSharedData(), std::move(self),
                                            &RepresentationOmtq::cacheContent_, promise, std::move(request),
                                            std::move(callback));
    } else {
        promise->set_value(std::make_shared<orvexLumoLib::ContentPathMap>());
    }
    return future;
}

// --- Main queue -------------------------------------------------------------------------------------------

void RepresentationOmtq::contentPath_(SharedResultPromise<std::string> promise,
                                      std::shared_ptr<AsyncRequestContextInternal> context,
                                      Completion<std::string> completion) {
    _resolveContentPath(std::move(context), [data = sharedData(), promise,
                                             completion = std::move(completion)](const PathResult& result) {
        notifyValueOrError<std::string>(data.get(), promise, completion, result);
    });
}

void RepresentationOmtq::_resolveContentPath(std::shared_ptr<AsyncRequestContextInternal> context,
                                             Completion<std::string> answer) {
    const auto data = sharedData();
    PathResult failure;
    try {
        if (data->shut) {
            throw predefinedError(kErrorManagerShut);
        }
        if (isMarkedDeleted_()) {
            throw createError(kErrorComponentDeleted, {});
        }
        if (!localPath.empty()) {
            context->markCompleted();
            answer(PathResult(localPath));
            return;
        }
        if (!hasContent_() || !knownToBackEnd) {
            throw predefinedError(kErrorLogicalError);
        }
        context->markStarted();
        // The answer is stored on the main queue before anyone hears of it, so that a question asked
        // after the answer finds the path. The step keeps the representation alive until then.
        fetchLocalFilePathFromBackend_(
            context, [self = sharedInternal(), data, answer, context](const PathResult& result) {
                auto store = [self, data, answer, context, result] {
                    PathResult delivered = result;
                    try {
                        context->markCompleted();
                        if (data->shut) {
                            throw predefinedError(kErrorManagerShut);
                        }
                        // A failed answer forgets the path, so that the next call asks again.
                        self->omtqPointer()->_setPath(result.isValid() ? result.value() : std::string());
                    } catch (...) {
                        delivered = PathResult(Detail::errorOfCurrentException());
                    }
                    answer(delivered);
                };
                if (!data->mainQueue.enqueue(store)) {
                    context->markCompleted();
                    answer(PathResult(predefinedError(kErrorNone)));
                }
            });
        return;
    } catch (...) {
        failure = PathResult(Detail::errorOfCurrentException());
    }
    context->markCompleted();
    answer(failure);
}

void RepresentationOmtq::cacheContent_(std::shared_ptr<ContentPathMapPromise> promise,
                                       std::shared_ptr<AsyncRequestContextInternal> context,
                                       orvexLumoLib::ContentPathMapCallback completion) {
    auto gathering = std::make_shared<ContentPathGathering>();
    gathering->promise = std::move(promise);
    gathering->completion = std::move(completion);
    gathering->context = std::move(context);
    gathering->sharedData = sharedData();
    // Until every question is out, no answer completes the map.
    gathering->expected = std::numeric_limits<size_t>::max();
    size_t asked = 0;
    try {
        RepresentationOmtqList list;
        walkRepresentationTree(*this, true, [&](RepresentationOmtq& node, std::size_t) {
            if (node.hasContent_() && node.sharedInternal()) {
                list.push_back(node.sharedInternal()->sharedOmtq());
            }
        });
        if (!list.empty()) {
            gathering->context->markStarted();
        }
        for (const auto& representation : list) {
            std::shared_ptr<const orvexLumoLib::Representation> key = representation->sharedInternal();
            // Each question has a context of its own: the shared one completes with the last answer.
            ++asked;
            representation->_resolveContentPath(
                AsyncRequestContextImpl::create(),
                [gathering, key](const PathResult& result) { gathering->take(key, result); });
        }
    } catch (...) {
        // The map holds the answers of the questions that went out, and the failure under this
        // representation.
        if (auto self = sharedInternal()) {
            gathering->note(self, PathResult(Detail::errorOfCurrentException()));
        }
    }
    gathering->expect(asked);
}

void RepresentationOmtq::_setPath(const std::string& path) {
    if (isMarkedDeleted_()) {
        throw createError(kErrorComponentDeleted, {});
    }
    localPath = path;
    hasPath = !localPath.empty();
}

// --- Back end ---------------------------------------------------------------------------------------------

void RepresentationImpl::fetchLocalFilePathFromBackend_(
    const std::shared_ptr<AsyncRequestContextInternal>& context, Completion<std::string> completion) {
    const auto data = sharedData();
    try {
        if (!knownToBackEnd) {
            throw createError(kErrorNotOnCloud, {});
        }
        if (isMarkedDeleted_()) {
            throw createError(kErrorComponentDeleted, {});
        }
        const auto element = owningElement.lock();
        const auto library = element ? element->_parent() : nullptr;
        if (!library) {
            throw predefinedError(kErrorLogicalError);
        }
        const SharedData::ServiceSession session = data->serviceSession();
        if (!session.isValid() || !session.value()) {
            throw session.isValid() ? predefinedError(kErrorLogicalError) : session.error();
        }
        auto request = session.value()->createRequest(
            "GET", contentPathResource(library->_storedId(), element->_storedId(), storedId));
        if (!request) {
            throw predefinedError(kErrorLogicalError);
        }
        request->invoke(
            [request, data, completion](const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                                        const std::shared_ptr<OrvexMox::Error>& transferError) {
                HttpCompletionScope answering;
                completion(pathFromExchange(request, response, transferError));
            },
            {});
    } catch (...) {
        enqueueCompletionHandlerOnBGTQ<std::string>(data.get(), completion,
                                                    PathResult(Detail::errorOfCurrentException()));
    }
}

} // namespace _orvexLumoLib
