// The local path of a representation's content: known at once for a file handed in or a path learned
// before, otherwise asked of the library service on the manager's session, for one representation or
// for a representation and every descendant that has content.

#include "element/ElementInternal.h"
#include "http/HTTPRequestData.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "queues/AsyncRequestContextInternal.h"
#include "queues/MainQueueExecution.h"
#include "queues/MainQueuePosting.h"
#include "representation/ContentPathAnswer.h"
#include "representation/RepresentationImpl.h"

#include "json/JsonHttpChecks.h"
#include <OrvexMox/HTTPRequest.h>
#include <OrvexMox/HTTPResponse.h>
#include <OrvexMox/HTTPSession.h>
#include <initializer_list>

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

// Where the answers of one cacheContent meet; touched on the callback queue only.
struct ContentPathGathering {
    std::shared_ptr<orvexLumoLib::ContentPathMap> paths = std::make_shared<orvexLumoLib::ContentPathMap>();
    size_t expected = 0;
    size_t arrived = 0;
    bool delivered = false;
    std::shared_ptr<ContentPathMapPromise> promise;
    orvexLumoLib::ContentPathMapCallback completion;
    std::shared_ptr<AsyncRequestContextInternal> context;
    std::shared_ptr<SharedData> sharedData;

    void deliver() {
        if (std::exchange(delivered, true)) {
            return;
        }
        context->markCompleted();
        if (completion) {
            sharedData->callbackQueue.enqueue([callback = completion, map = paths] { callback(map); });
        }
        promise->set_value(paths);
    }
};

void collectWithContent(const RepresentationOmtqPtr& representation, RepresentationOmtqList& list) {
    for (const auto& [id, child] : representation->childrenById) {
        if (child->hasContent_()) {
            list.push_back(child);
        }
        collectWithContent(child, list);
    }
}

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
            notifyValue<std::string>(data.get(), promise, std::move(completion), localPath);
            return;
        }
        if (!hasContent_() || !knownToBackEnd) {
            throw predefinedError(kErrorLogicalError);
        }
        context->markStarted();
        // The completion keeps the representation alive until its answer has been stored and delivered.
        fetchLocalFilePathFromBackend_(
            context, [self = sharedInternal(), data, promise, completion, context](const PathResult& result) {
                PathResult delivered = result;
                try {
                    context->markCompleted();
                    // A failed answer forgets the path, so that the next call asks again.
                    const std::string path = result.isValid() ? result.value() : std::string();
                    executeOmtqVoidMemberFunctionWithParams<1>(data, self.get(),
                                                               &RepresentationOmtq::_setPath, path);
                } catch (...) {
                    delivered = PathResult(Detail::errorOfCurrentException());
                }
                notifyValueOrError<std::string>(data.get(), promise, completion, std::move(delivered));
            });
        return;
    } catch (...) {
        failure = PathResult(Detail::errorOfCurrentException());
    }
    context->markCompleted();
    notifyValueOrError<std::string>(data.get(), promise, std::move(completion), std::move(failure));
}

void RepresentationOmtq::cacheContent_(std::shared_ptr<ContentPathMapPromise> promise,
                                       std::shared_ptr<AsyncRequestContextInternal> context,
                                       orvexLumoLib::ContentPathMapCallback completion) {
    auto gathering = std::make_shared<ContentPathGathering>();
    gathering->promise = std::move(promise);
    gathering->completion = std::move(completion);
    gathering->context = std::move(context);
    gathering->sharedData = sharedData();
    try {
        RepresentationOmtqList list;
        const auto self = sharedInternal();
        if (self && hasContent_()) {
            list.push_back(self->sharedOmtq());
        }
        if (self) {
            collectWithContent(self->sharedOmtq(), list);
        }
        if (list.empty()) {
            gathering->deliver();
            return;
        }
        gathering->expected = list.size();
        gathering->context->markStarted();
        for (const auto& representation : list) {
            std::shared_ptr<const orvexLumoLib::Representation> key = representation->sharedInternal();
            // Each question has a context of its own: the shared one completes with the last answer.
            representation->contentPath_(std::make_shared<ResultPromise<std::string>>(),
                                         AsyncRequestContextImpl::create(),
                                         [gathering, key](const PathResult& result) {
                                             gathering->paths->insert_or_assign(key, result);
                                             if (++gathering->arrived == gathering->expected) {
                                                 gathering->deliver();
                                             }
                                         });
        }
    } catch (...) {
        // With the map as far as it was filled, on the queue where the answers are collected.
        gathering->sharedData->callbackQueue.enqueue([gathering] { gathering->deliver(); });
    }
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
                completion(pathFromExchange(request, response, transferError));
            },
            {});
    } catch (...) {
        enqueueCompletionHandlerOnBGTQ<std::string>(data.get(), completion,
                                                    PathResult(Detail::errorOfCurrentException()));
    }
}

} // namespace _orvexLumoLib
