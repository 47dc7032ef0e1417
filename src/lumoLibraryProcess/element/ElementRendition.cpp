// The local path of one of an element's renditions, asked of the library service directly on the
// session, beside the library's queued requests.

#include "element/ElementImpl.h"
#include "element/NodeRequests.h"
#include "library/LibraryInternal.h"
#include "manager/SharedData.h"
#include "queues/BlockingWaitCheck.h"
#include "queues/MainQueuePosting.h"
#include "representation/ContentPathAnswer.h"
#include "representation/RenditionStatusErrors.h"

#include "json/JsonHttpChecks.h"
#include <OrvexMox/HTTPRequest.h>
#include <OrvexMox/HTTPSession.h>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

using orvexLumoLib::ValueOrError;

namespace {

// Renditions exist from this interface version of the library process on.
constexpr int64_t kFirstRenditionApiVersion = 6;

// Turns the outcome of one exchange into a path or an error and lets nothing be thrown, because it
// runs inside the request's answer handler, where the callback still has to hear the result.
ValueOrError<std::string> renditionPathFromExchange(const std::shared_ptr<OrvexMox::HTTPRequest>& request,
                                                    const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                                                    const std::shared_ptr<OrvexMox::Error>& transferError) {
    try {
        // A response is judged by its status before the transfer error is looked at, so when both
        // are present a status failure from the rendition error map wins over the general
        // connection error.
        if (response) {
            checkHTTPResponseWithErrorMap(request, response, renditionStatusErrors());
        }
        if (transferError) {
            return ValueOrError<std::string>(createError(kErrorHTTPConnectionError, transferError));
        }
        // Reached only without a transfer error and with any response past its status check.
        const RapidJsonOrError answer = parseHTTPResponseJson(response);
        if (!answer.isValid()) {
            return ValueOrError<std::string>(answer.error());
        }
        return localPathFromAnswer(answer.value());
    } catch (...) {
        return ValueOrError<std::string>(Detail::errorOfCurrentException());
    }
}

} // namespace

// Checks the library process, the element and the session in turn, then sends a GET on the
// session. A failure before sending is caught and answered through the callback like any other, so
// the caller has one place to listen and needs no try block of its own.
void ElementImpl::_getRenditionPathFromBackEnd(uint64_t size, bool useCache,
                                               Completion<std::string> callback) {
    try {
        // The version comes first: a process older than version 6 has no renditions to ask for,
        // whatever state the element is in.
        if (sharedData->apiMinVersion < kFirstRenditionApiVersion) {
            throw createError(kErrorLibraryProcessUpdateRequired, {});
        }
        // The request path is built from the stored id, which means nothing to the service until
        // the service knows the element.
        if (!knownAtBackEnd) {
            throw createError(kErrorNotOnCloud, {});
        }
        _ensureUsable();
        auto library = _parent();
        if (!library) {
            throw predefinedError(kErrorLogicalError);
        }
        // Size 0 asks for the full rendition, so the path ends in /renditions/full/path, while 512
        // gives /renditions/512/path.
        const std::string sizeSegment = size == 0 ? "full" : std::to_string(size);
        const std::string path = nodeResourcePath("libraries", library->_storedId()) +
                                 nodeResourcePath("elements", storedId) + "/renditions/" + sizeSegment +
                                 "/path";
        const auto session = sharedData->serviceSession();
        if (!session.isValid()) {
            throw session.error();
        }
        // A session result can be valid and still hold a null pointer, so both a missing session
        // and a request that could not be created end in the logical error below.
        auto request = session.value() ? session.value()->createRequest("GET", path) : nullptr;
        if (!request) {
            throw predefinedError(kErrorLogicalError);
        }
        if (!useCache) {
            request->setHeader("cache-control", "none");
        }
        // The handler captures the request, which the status check needs, and the callback, but
        // not the element, so answering does not depend on the element still being there.
        request->invoke(
            [request, callback](const std::shared_ptr<OrvexMox::HTTPResponse>& response,
                                const std::shared_ptr<OrvexMox::Error>& transferError) {
                HttpCompletionScope answering;
                callback(renditionPathFromExchange(request, response, transferError));
            },
            {});
    } catch (...) {
        // The error is queued instead of calling back from here, so the callback does not run
        // inside the caller's own call.
        enqueueCompletionHandlerOnBGTQ<std::string>(
            sharedData.get(), callback, ValueOrError<std::string>(Detail::errorOfCurrentException()));
    }
}

} // namespace _orvexLumoLib
