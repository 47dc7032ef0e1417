/*
 * Carries one exchange from its files and body size to a single completion call. prepare opens
 * what the request names, sent and received count bytes and route each piece, and
 * finishWithResponse or finishWithError settles the download and ends in complete. The state is
 * guarded by mMutex, which is released while handlers run, so cancel may come in at each such
 * point and mCancelled has to be read again afterwards. cancel takes the handlers away, waits for
 * running calls and then stops the transfer.
 */
#include "HTTPTransportResponse.h"

#include "HTTPTransport.h"
#include "HTTPTransportSession.h"
#include "OrvexMox/DataBuffer.h"
#include "OrvexMox/FileSystemUtilities.h"
#include "OrvexMox/HTTPSessionCommons.h"
#include "OrvexMox/Logging.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "OrvexMox/PlatformError.h"
#include "OrvexMox/PlatformFunctions.h"

#include <algorithm>
#include <utility>

namespace OrvexMox {

HTTPTransportResponse::HTTPTransportResponse(std::shared_ptr<HTTPTransportRequest> request)
    : mRequest(std::move(request)) {}

HTTPTransportResponse::~HTTPTransportResponse() {
    // Nothing else can reach the exchange any more.
    mMutex.lock();
    // Removes the temporary file of an exchange that never finished. The lock is taken only
    // because deleteDownload requires it.
    deleteDownload();
    mMutex.unlock();
}

void HTTPTransportResponse::callEnded() {
    // Erases one entry only: with nested calls on a thread the outer call keeps its own, so cancel
    // goes on waiting for it.
    const auto self = std::find(mCallingThreads.begin(), mCallingThreads.end(), std::this_thread::get_id());
    if (self != mCallingThreads.end()) {
        mCallingThreads.erase(self);
    }
    // Wakes every waiter, as several threads may be in cancel at once.
    mCallsEnded.notify_all();
}

bool HTTPTransportResponse::prepare(const HTTPCompletionHandler& completion, std::shared_ptr<Error>* error) {
    mCompletion = completion;
    if (!mRequest->dataFile().empty()) {
        if (!openBodyFile(mRequest->dataFile())) {
            std::shared_ptr<Error> underlying;
            // Read right after the failed open, before another system call can replace the
            // platform's last error.
            setErrorFromLastError(&underlying);
            *error = makeMoxError(kMoxErrorHTTPFailed, "Failed to open input file stream", underlying);
            return false;
        }
        std::shared_ptr<Error> sizeError;
        const Optional<int64_t> size = FileSystemUtilities::fileSizeAtPath(mRequest->dataFile(), &sizeError);
        if (!size.isValid()) {
            *error = makeMoxError(kMoxErrorHTTPFailed, "Failed to get file size", sizeError);
            return false;
        }
        mBodySize = static_cast<uint64_t>(size.value());
        mSendsBody = true;
    } else if (mRequest->data().isValid()) {
        // Data that is set but empty still counts as a body, of size 0; only a request with
        // neither data nor a file sends none.
        mBodySize = mRequest->data().value().size();
        mSendsBody = true;
    }
    // The body goes to a temporary file first, so what already stands at the result path is
    // untouched until the answer has arrived with a status below 400.
    if (!mRequest->resultFile().empty()) {
        const std::string path = FileSystemUtilities::generateUniqueTemporaryPath();
        if (path.empty() || !openDownload(path)) {
            std::shared_ptr<Error> underlying;
            setErrorFromLastError(&underlying);
            *error = makeMoxError(kMoxErrorHTTPFailed, "Failed to open output file stream", underlying);
            return false;
        }
        // Set only after the open succeeded: a non-empty path is what tells received,
        // finishWithResponse and deleteDownload that there is a download.
        mDownloadPath = path;
    }
    return true;
}

void HTTPTransportResponse::reportProgress() {
    if (mCancelled || !mProgress) {
        return;
    }
    // Works on a copy, since setProgressHandler or cancel may change mProgress while the lock is
    // released. The copy is cleared inside the unlocked call, so that destroying what it holds may
    // also take the lock.
    HTTPProgressHandler progress = mProgress;
    const uint64_t count = mBytesSent + mBytesReceived;
    withoutLock([&] {
        progress(count);
        progress = nullptr;
    });
}

void HTTPTransportResponse::sent(uint64_t count) {
    mBytesSent += count;
    reportProgress();
}

void HTTPTransportResponse::rewindSent(uint64_t offset) {
    // The count can fall here: with 5000 bytes sent and an offset of 0, the next progress call
    // starts over. No progress is reported for the rewind itself.
    mBytesSent = offset;
}

bool HTTPTransportResponse::received(const char* bytes, std::size_t count, std::shared_ptr<Error>* error) {
    mBytesReceived += count;
    reportProgress();
    // The progress handler or another thread may have cancelled meanwhile. The piece is dropped,
    // and true means only that there is no error to report.
    if (mCancelled) {
        return true;
    }
    // A data handler comes before the download file, and the file before memory; each piece goes
    // to just one of them.
    if (const HTTPDataHandler& handler = mRequest->dataHandler()) {
        withoutLock([&] { handler(reinterpret_cast<const uint8_t*>(bytes), count); });
    } else if (!mDownloadPath.empty()) {
        std::shared_ptr<Error> underlying;
        if (!writeDownload(bytes, count, &underlying)) {
            *error = makeMoxError(kMoxErrorDataHandlerFailed, "Failed to handle data", underlying);
            return false;
        }
    } else {
        // Compressed bodies can grow without bound: the cap holds for what is decoded.
        const uint64_t cap = mRequest->session().maxBodyInMemory();
        // Written as a subtraction so that the sum cannot overflow; the first test keeps cap -
        // count from wrapping. With a cap of 100 and a piece of 30, a body of 70 still fits and
        // one of 71 is refused.
        if (count > cap || mBody.size() > cap - count) {
            std::string().swap(mBody);
            *error = makeMoxErrorWithHTTPError(kMoxErrorDataTooLarge, mRequest, nullptr,
                                               "The response body is larger than the " + std::to_string(cap) +
                                                   " bytes kept in memory");
            return false;
        }
        mBody.append(bytes, count);
    }
    return true;
}

bool HTTPTransportResponse::bodyEndedBeforeItsLength() const {
    // A HEAD answer, 204 and 304 announce a length but carry no body; an encoded body's length is that
    // of the encoded bytes, which the transport alone sees.
    if (request()->method() == "HEAD" || mStatus == 204 || mStatus == 304 ||
        mHeaders.count("content-encoding") != 0) {
        return false;
    }
    // The received count is also the fallback, so a missing or unusable length compares equal and
    // gives false. With 1000 announced and 600 received the result is true.
    const uint64_t announced = contentLengthOr(headerValue("Content-Length"), mBytesReceived);
    return mBytesReceived < announced;
}

void HTTPTransportResponse::finishWithResponse() {
    if (isOver()) {
        return;
    }
    // Closed before it is moved, read back or deleted, so that no open file stands in the way and
    // the content is complete.
    closeDownload();
    if (!mDownloadPath.empty()) {
        std::shared_ptr<Error> error;
        if (mStatus < 400) {
            if (!FileSystemUtilities::moveFileAtPath(mDownloadPath, mRequest->resultFile(), ReplaceExisting,
                                                     &error)) {
                // The completion is still in place, so finishWithError can report this; it also
                // deletes the temporary file.
                finishWithError(error);
                return;
            }
            // Nothing is left at the temporary path, so the deleteDownload below returns at once.
            mDownloadPath.clear();
        } else {
            const std::shared_ptr<DataBuffer> body =
                FileSystemUtilities::readDataAtPath(mDownloadPath, &error);
            if (!body) {
                finishWithError(makeMoxErrorWithHTTPError(
                    47, mRequest, shared_from_this(),
                    std::string("Unable to read response data from temporary file"), error));
                return;
            }
            // The whole body, zero bytes included.
            mData = body->toString();
        }
    }
    deleteDownload();
    if (mStatus == 401) {
        if (HTTPAuthTokenRefreshHandler refresh = mRequest->session().authTokenRefreshHandler()) {
            std::shared_ptr<HTTPSession> session = mRequest->sessionPointer();
            // Runs to its end before the completion is called, so a token set during the handler
            // is there for a request the completion creates. If cancel comes meanwhile, complete
            // finds no completion and does nothing.
            withoutLock([&] {
                refresh(session);
                refresh = nullptr;
            });
        }
        complete(nullptr,
                 makeMoxErrorWithHTTPError(kMoxErrorAuthenticationFailed, mRequest, shared_from_this(),
                                           std::string("Authentication Failure")));
        return;
    }
    complete(shared_from_this(), nullptr);
}

void HTTPTransportResponse::finishWithError(const std::shared_ptr<Error>& error) {
    if (isOver()) {
        return;
    }
    closeDownload();
    deleteDownload();
    complete(nullptr, error);
}

void HTTPTransportResponse::complete(const std::shared_ptr<HTTPResponse>& response,
                                     const std::shared_ptr<Error>& error) {
    // Taken out before the call: a finish that arrives while the completion runs finds isOver
    // true, so the completion runs at most once.
    HTTPCompletionHandler completion = std::exchange(mCompletion, {});
    if (!completion || mCancelled) {
        return;
    }
    // Destroyed without the lock too: what it holds may call back into the exchange.
    withoutLock([&] {
        completion(response, error);
        completion = nullptr;
    });
}

void HTTPTransportResponse::deleteDownload() {
    if (mDownloadPath.empty()) {
        return;
    }
    // The path is cleared first, so a second call does nothing even when the deletion fails.
    // Failures are only logged, and a file that is already gone is not one.
    const std::string path = std::exchange(mDownloadPath, {});
    std::shared_ptr<Error> error;
    const Optional<bool> exists = FileSystemUtilities::itemExistsAtPath(path, &error);
    if (!exists.isValid()) {
        MOX_LOG(mRequest->session().logDomain(), MOX_LOG_LEVEL_ERROR,
                "Error find item at path " << path << " with error " << describeErrorWithComponents(error));
    } else if (exists.value() && !FileSystemUtilities::deleteItemAtPath(path, &error)) {
        MOX_LOG(mRequest->session().logDomain(), MOX_LOG_LEVEL_ERROR,
                "Error delete item at path " << path << " with error " << describeErrorWithComponents(error));
    }
}

void HTTPTransportResponse::cancel() {
    HTTPCompletionHandler completion;
    HTTPProgressHandler progress;
    {
        UniqueLock lock(mMutex);
        if (!mCancelled) {
            // Set before the wait, so that a transport callback returning from a handler sees it
            // and starts no further one. The handlers move to locals declared outside the block
            // and are destroyed after the lock is released.
            mCancelled = true;
            completion = std::exchange(mCompletion, {});
            progress = std::exchange(mProgress, {});
        }
        // A call on this thread is the caller itself: it sees the cancel when it returns.
        const std::thread::id self = std::this_thread::get_id();
        // Reached by repeated cancels too, so each of them waits for calls on other threads.
        // Waiting for this thread's own call, when a handler cancels its exchange, would never
        // end.
        lock.wait(mCallsEnded, [this, self]() MOX_REQUIRES(mMutex) {
            return std::all_of(mCallingThreads.begin(), mCallingThreads.end(),
                               [self](std::thread::id thread) { return thread == self; });
        });
        closeDownload();
        deleteDownload();
    }
    stopTransfer();
}

void HTTPTransportResponse::setProgressHandler(const HTTPProgressHandler& handler) {
    // Declared before the guard, so the old handler is destroyed after the lock is released. After
    // a cancel the new handler is ignored.
    HTTPProgressHandler replaced;
    LockGuard lock(mMutex);
    if (!mCancelled) {
        replaced = std::exchange(mProgress, handler);
    }
}

Optional<std::string> HTTPTransportResponse::headerValue(const std::string& name) const {
    // The parsed names are stored in lower case, so the lookup ignores the case of the name asked
    // for.
    const auto found = mHeaders.find(toLowerASCII(name));
    if (found == mHeaders.end()) {
        return {};
    }
    return found->second;
}

Optional<std::string> HTTPTransportResponse::getHeader(const std::string& name) const {
    LockGuard lock(mMutex);
    return headerValue(name);
}

HTTPHeaders HTTPTransportResponse::getHeaders() const {
    LockGuard lock(mMutex);
    return mHeaders;
}

int32_t HTTPTransportResponse::statusCode() const {
    LockGuard lock(mMutex);
    return mStatus;
}

uint64_t HTTPTransportResponse::contentLength() const {
    LockGuard lock(mMutex);
    return contentLengthOr(headerValue("Content-Length"), mBytesReceived);
}

std::string HTTPTransportResponse::getData() const {
    LockGuard lock(mMutex);
    if (mRequest->resultFile().empty() && !mRequest->dataHandler()) {
        return mBody;
    }
    // Filled only when a download ended with a status of 400 or more, such as 404. After a
    // successful download, or with a data handler alone, the result is empty and a warning is
    // logged.
    if (mData.isValid()) {
        return mData.value();
    }
    MOX_LOG(mRequest->session().logDomain(), MOX_LOG_LEVEL_WARN, "No data is available in the buffer.");
    return {};
}

} // namespace OrvexMox
