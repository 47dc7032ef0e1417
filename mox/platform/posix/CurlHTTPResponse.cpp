#include "CurlHTTPResponse.h"

#include "CurlHTTPRequest.h"
#include "CurlHTTPSession.h"
#include "CurlTransferEngine.h"
#include "HTTPTransport.h"
#include "OrvexMox/DataBuffer.h"
#include "OrvexMox/FileSystemUtilities.h"
#include "OrvexMox/HTTPSessionCommons.h"
#include "OrvexMox/Logging.h"
#include "OrvexMox/MoxErrorUtilities.h"
#include "OrvexMox/PlatformError.h"
#include "OrvexMox/PlatformFunctions.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvexMox {

namespace {

constexpr char kLogDomain[] = "mox.curlhttpsession";
// As many redirects as the Windows transport follows.
constexpr int kMaxRedirects = 10;

CurlHTTPResponse* self(void* pointer) {
    return static_cast<CurlHTTPResponse*>(pointer);
}

HTTPTransportFailure failureOf(CURLcode result) {
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
        return HTTPTransportFailure::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HTTPTransportFailure::NameNotResolved;
    case CURLE_ABORTED_BY_CALLBACK:
        return HTTPTransportFailure::Cancelled;
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_LOGIN_DENIED:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return HTTPTransportFailure::ConnectionLost;
    default:
        return HTTPTransportFailure::Other;
    }
}

bool isFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool writeAll(int file, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(file, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

void closeFile(int& file) {
    if (file >= 0) {
        ::close(file);
        file = -1;
    }
}

template <typename T>
void setOption(CURL* easy, CURLoption option, T value) {
    curl_easy_setopt(easy, option, value);
}

} // namespace

CurlHTTPResponse::CurlHTTPResponse(std::shared_ptr<CurlHTTPRequest> request)
    : mRequest(std::move(request))
    , mMethod(mRequest->method())
    , mURL(mRequest->url()) {}

CurlHTTPResponse::~CurlHTTPResponse() {
    if (mEasy != nullptr) {
        mRequest->session()->engine().returnHandle(mEasy);
    }
    curl_slist_free_all(mHeaderList);
    closeFile(mBodyFile);
    releaseTransferResources();
}

void CurlHTTPResponse::start(const HTTPCompletionHandler& completion) {
    std::lock_guard lock(mMutex);
    mCompletion = completion;
    std::shared_ptr<Error> error;
    if (!prepareBody(&error) || !prepareDownload(&error) || !configureHandle(&error)) {
        completeWithError(error);
        return;
    }
    mRequest->session()->engine().add(std::static_pointer_cast<CurlHTTPResponse>(shared_from_this()));
}

bool CurlHTTPResponse::prepareBody(std::shared_ptr<Error>* error) {
    if (!mRequest->dataFile().empty()) {
        mBodyFile = ::open(mRequest->dataFile().c_str(), O_RDONLY | O_CLOEXEC);
        if (mBodyFile < 0) {
            std::shared_ptr<Error> underlying;
            setErrorFromLastError(&underlying);
            *error = makeMoxError(kMoxErrorHTTPFailed, "Failed to open input file stream", underlying);
            return false;
        }
        struct stat info {};
        if (::fstat(mBodyFile, &info) != 0) {
            std::shared_ptr<Error> underlying;
            setErrorFromLastError(&underlying);
            *error = makeMoxError(kMoxErrorHTTPFailed, "Failed to get file size", underlying);
            return false;
        }
        mBodySize = static_cast<uint64_t>(info.st_size);
        mSendsBody = true;
    } else if (mRequest->data().isValid()) {
        mBodySize = mRequest->data().value().size();
        mSendsBody = true;
    }
    return true;
}

bool CurlHTTPResponse::prepareDownload(std::shared_ptr<Error>* error) {
    if (mRequest->resultFile().empty()) {
        return true;
    }
    mDownloadPath = FileSystemUtilities::generateUniqueTemporaryPath();
    mDownloadFile = mDownloadPath.empty()
                        ? -1
                        : ::open(mDownloadPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (mDownloadFile < 0) {
        std::shared_ptr<Error> underlying;
        setErrorFromLastError(&underlying);
        mDownloadPath.clear();
        *error = makeMoxError(kMoxErrorHTTPFailed, "Failed to open output file stream", underlying);
        return false;
    }
    return true;
}

bool CurlHTTPResponse::configureHandle(std::shared_ptr<Error>* error) {
    mEasy = mRequest->session()->engine().takeHandle();
    if (mEasy == nullptr || !rebuildHeaderList(true)) {
        *error = makeErrorFromHTTPResponse(mRequest, nullptr, std::string("Error request"));
        return false;
    }
    const HTTPTransferTimeouts& timeouts = mRequest->session()->timeouts();
    setOption(mEasy, CURLOPT_URL, mURL.c_str());
    setOption(mEasy, CURLOPT_USERAGENT, mRequest->session()->agent().c_str());
    setOption(mEasy, CURLOPT_ERRORBUFFER, mErrorText);
    setOption(mEasy, CURLOPT_NOSIGNAL, 1L);
    setOption(mEasy, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    setOption(mEasy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    setOption(mEasy, CURLOPT_CONNECTTIMEOUT_MS,
              static_cast<long>((timeouts.connect + timeouts.resolve).count()));
    setOption(mEasy, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kHTTPTransferPieceSize));
    setOption(mEasy, CURLOPT_BUFFERSIZE, static_cast<long>(kHTTPTransferPieceSize));
    setOption(mEasy, CURLOPT_PRIVATE, this);
    setOption(mEasy, CURLOPT_READFUNCTION, &CurlHTTPResponse::onRead);
    setOption(mEasy, CURLOPT_READDATA, this);
    setOption(mEasy, CURLOPT_SEEKFUNCTION, &CurlHTTPResponse::onSeek);
    setOption(mEasy, CURLOPT_SEEKDATA, this);
    setOption(mEasy, CURLOPT_HEADERFUNCTION, &CurlHTTPResponse::onHeader);
    setOption(mEasy, CURLOPT_HEADERDATA, this);
    setOption(mEasy, CURLOPT_WRITEFUNCTION, &CurlHTTPResponse::onWrite);
    setOption(mEasy, CURLOPT_WRITEDATA, this);
    setOption(mEasy, CURLOPT_PREREQFUNCTION, &CurlHTTPResponse::onConnected);
    setOption(mEasy, CURLOPT_PREREQDATA, this);
    configureMethod(mMethod, mSendsBody);
    return true;
}

void CurlHTTPResponse::configureMethod(const std::string& method, bool withBody) {
    if (withBody) {
        // POST streams the body through onRead; any other method name goes out as given.
        setOption(mEasy, CURLOPT_POST, 1L);
        setOption(mEasy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(mBodySize));
    } else if (method == "HEAD") {
        setOption(mEasy, CURLOPT_NOBODY, 1L);
    } else {
        setOption(mEasy, CURLOPT_HTTPGET, 1L);
    }
    const bool plain = (withBody && method == "POST") || (!withBody && (method == "GET" || method == "HEAD"));
    setOption(mEasy, CURLOPT_CUSTOMREQUEST, plain ? nullptr : method.c_str());
}

bool CurlHTTPResponse::rebuildHeaderList(bool keepSessionHeaders) {
    curl_slist_free_all(mHeaderList);
    mHeaderList = nullptr;
    bool hasContentType = false;
    auto append = [this](const std::string& line) {
        curl_slist* longer = curl_slist_append(mHeaderList, line.c_str());
        if (longer != nullptr) {
            mHeaderList = longer;
        }
        return longer != nullptr;
    };
    for (const CurlHTTPRequest::HeaderLine& header : mRequest->headerLines()) {
        const std::string name = toLowerASCII(header.name);
        if ((header.fromSession && !keepSessionHeaders) || (mRedirects > 0 && name == "authorization") ||
            (!mSendsBody && (name == "content-type" || name == "content-length"))) {
            continue;
        }
        hasContentType = hasContentType || name == "content-type";
        // libcurl sends a header without value only in the "name;" form.
        if (!append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
            return false;
        }
    }
    // No form content type and no 100-continue round trip that nobody asked for.
    return (hasContentType || !mSendsBody || append("Content-Type:")) && append("Expect:") &&
           curl_easy_setopt(mEasy, CURLOPT_HTTPHEADER, mHeaderList) == CURLE_OK;
}

void CurlHTTPResponse::transferStarted() {
    std::lock_guard lock(mMutex);
    mLastActivity = Clock::now();
}

int CurlHTTPResponse::onConnected(void* pointer, char*, char*, int, int) {
    CurlHTTPResponse* response = self(pointer);
    std::lock_guard lock(response->mMutex);
    response->mConnected = true;
    response->mLastActivity = Clock::now();
    return response->mCancelled ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

size_t CurlHTTPResponse::onRead(char* buffer, size_t size, size_t count, void* pointer) {
    CurlHTTPResponse* response = self(pointer);
    std::lock_guard lock(response->mMutex);
    if (response->mCancelled) {
        return CURL_READFUNC_ABORT;
    }
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(
        {size * count, kHTTPTransferPieceSize, response->mBodySize - response->mBodyOffset}));
    size_t produced = 0;
    if (response->mBodyFile >= 0) {
        ssize_t read = 0;
        do {
            read = ::read(response->mBodyFile, buffer, wanted);
        } while (read < 0 && errno == EINTR);
        if (read < 0) {
            std::shared_ptr<Error> underlying;
            setErrorFromLastError(&underlying);
            response->mStreamError = makeMoxError(kMoxErrorReadFailed, "Failed to extract data", underlying);
            return CURL_READFUNC_ABORT;
        }
        produced = static_cast<size_t>(read);
    } else if (response->mRequest->data().isValid()) {
        response->mRequest->data().value().copy(buffer, wanted, response->mBodyOffset);
        produced = wanted;
    }
    response->mBodyOffset += produced;
    response->mLastActivity = Clock::now();
    if (produced > 0) {
        response->mBytesSent += produced;
        response->reportProgress();
    }
    return produced;
}

int CurlHTTPResponse::onSeek(void* pointer, curl_off_t offset, int origin) {
    CurlHTTPResponse* response = self(pointer);
    std::lock_guard lock(response->mMutex);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > response->mBodySize) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    if (response->mBodyFile >= 0 && ::lseek(response->mBodyFile, offset, SEEK_SET) < 0) {
        return CURL_SEEKFUNC_FAIL;
    }
    response->mBodyOffset = static_cast<uint64_t>(offset);
    response->mBytesSent = response->mBodyOffset;
    return CURL_SEEKFUNC_OK;
}

size_t CurlHTTPResponse::onHeader(char* buffer, size_t size, size_t count, void* pointer) {
    CurlHTTPResponse* response = self(pointer);
    std::lock_guard lock(response->mMutex);
    std::string_view line(buffer, size * count);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    response->mLastActivity = Clock::now();
    if (line.rfind("HTTP/", 0) == 0) {
        // Each response of the exchange (100 Continue, a redirect, the answer) starts afresh.
        response->mHeaders.clear();
        response->mStatus = kNoStatus;
    } else if (line.empty()) {
        long status = 0;
        curl_easy_getinfo(response->mEasy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) {
            response->mStatus = static_cast<int32_t>(status);
            // The body of a redirect that is followed is not the answer.
            response->mDiscardingBody = isFollowedRedirect(status) && response->mRedirects < kMaxRedirects &&
                                        response->mHeaders.count("location") != 0;
        }
    } else {
        addResponseHeaderLine(response->mHeaders, line);
    }
    return size * count;
}

size_t CurlHTTPResponse::onWrite(char* buffer, size_t size, size_t count, void* pointer) {
    CurlHTTPResponse* response = self(pointer);
    std::lock_guard lock(response->mMutex);
    const size_t length = size * count;
    if (response->mCancelled) {
        return 0;
    }
    response->mLastActivity = Clock::now();
    if (response->mDiscardingBody) {
        return length;
    }
    response->mBytesReceived += length;
    response->reportProgress();
    if (response->mRequest->dataHandler()) {
        response->mRequest->dataHandler()(reinterpret_cast<const uint8_t*>(buffer), length);
    } else if (response->mDownloadFile >= 0) {
        if (!writeAll(response->mDownloadFile, buffer, length)) {
            std::shared_ptr<Error> underlying;
            setErrorFromLastError(&underlying);
            response->mStreamError =
                makeMoxError(kMoxErrorDataHandlerFailed, "Failed to handle data", underlying);
            return 0;
        }
    } else {
        response->mBody.append(buffer, length);
    }
    return length;
}

void CurlHTTPResponse::reportProgress() {
    if (mProgress) {
        mProgress(mBytesSent + mBytesReceived);
    }
}

std::chrono::steady_clock::time_point CurlHTTPResponse::stallDeadline() const {
    std::lock_guard lock(mMutex);
    const HTTPTransferTimeouts& timeouts = mRequest->session()->timeouts();
    const auto limit = mBodyOffset < mBodySize ? timeouts.send : timeouts.receive;
    if (!mConnected || limit.count() <= 0) {
        return Clock::time_point::max();
    }
    return mLastActivity + limit;
}

void CurlHTTPResponse::finishStalled() {
    std::lock_guard lock(mMutex);
    completeWithError(
        makeHTTPTransportError(HTTPTransportFailure::Timeout, mRequest,
                               std::make_shared<BasePlatformError>(
                                   CURLE_OPERATION_TIMEDOUT, "No data from the peer in time", nullptr)));
}

void CurlHTTPResponse::finish(CURLcode result) {
    std::lock_guard lock(mMutex);
    if (!mCompletion) {
        releaseTransferResources();
        return;
    }
    if (mStreamError) {
        completeWithError(mStreamError);
    } else if (result != CURLE_OK) {
        std::string text = curl_easy_strerror(result);
        if (mErrorText[0] != '\0') {
            text.append(": ").append(mErrorText);
        }
        completeWithError(makeHTTPTransportError(failureOf(result), mRequest,
                                                 std::make_shared<BasePlatformError>(result, text, nullptr)));
    } else if (!mDiscardingBody || !followRedirect()) {
        completeWithResponse();
    }
}

bool CurlHTTPResponse::followRedirect() {
    char* location = nullptr;
    curl_easy_getinfo(mEasy, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) {
        return false;
    }
    const std::string target = location;
    // The session's own headers, its credentials among them, stay with its origin; the
    // authorization never follows a redirect.
    const bool sameOrigin = isSameOrigin(mURL, target);
    if ((mStatus == 303 && mMethod != "HEAD") || ((mStatus == 301 || mStatus == 302) && mMethod == "POST")) {
        mMethod = "GET";
        mSendsBody = false;
    }
    mURL = target;
    ++mRedirects;
    mDiscardingBody = false;
    mConnected = false;
    mHeaders.clear();
    mStatus = kNoStatus;
    if (mSendsBody && (mBodyFile >= 0 ? ::lseek(mBodyFile, 0, SEEK_SET) != 0 : false)) {
        return false;
    }
    mBodyOffset = 0;
    if (!rebuildHeaderList(sameOrigin)) {
        return false;
    }
    setOption(mEasy, CURLOPT_URL, mURL.c_str());
    configureMethod(mMethod, mSendsBody);
    mRequest->session()->engine().add(std::static_pointer_cast<CurlHTTPResponse>(shared_from_this()));
    return true;
}

void CurlHTTPResponse::completeWithResponse() {
    closeFile(mDownloadFile);
    if (!mDownloadPath.empty()) {
        std::shared_ptr<Error> error;
        if (mStatus < 400) {
            if (!FileSystemUtilities::moveFileAtPath(mDownloadPath, mRequest->resultFile(), ReplaceExisting,
                                                     &error)) {
                completeWithError(error);
                return;
            }
            mDownloadPath.clear();
        } else {
            const std::shared_ptr<DataBuffer> body =
                FileSystemUtilities::readDataAtPath(mDownloadPath, &error);
            if (!body) {
                completeWithError(makeMoxErrorWithHTTPError(
                    47, mRequest, std::static_pointer_cast<HTTPResponse>(shared_from_this()),
                    std::string("Unable to read response data from temporary file"), error));
                return;
            }
            mData = body->toString();
        }
    }
    releaseTransferResources();
    if (mStatus == 401) {
        if (auto refresh = mRequest->session()->authTokenRefreshHandler()) {
            refresh(mRequest->session());
        }
        callCompletion(nullptr,
                       makeMoxErrorWithHTTPError(kMoxErrorAuthenticationFailed, mRequest, shared_from_this(),
                                                 std::string("Authentication Failure")));
        return;
    }
    callCompletion(shared_from_this(), nullptr);
}

void CurlHTTPResponse::completeWithError(const std::shared_ptr<Error>& error) {
    releaseTransferResources();
    callCompletion(nullptr, error);
}

void CurlHTTPResponse::callCompletion(const std::shared_ptr<HTTPResponse>& response,
                                      const std::shared_ptr<Error>& error) {
    HTTPCompletionHandler completion = std::exchange(mCompletion, {});
    if (completion) {
        completion(response, error);
    }
}

void CurlHTTPResponse::releaseTransferResources() {
    closeFile(mDownloadFile);
    if (!mDownloadPath.empty()) {
        std::shared_ptr<Error> error;
        if (!FileSystemUtilities::deleteItemAtPath(mDownloadPath, &error)) {
            MOX_LOG(kLogDomain, MOX_LOG_LEVEL_ERROR,
                    "Error delete item at path " << mDownloadPath << " with error "
                                                 << describeErrorWithComponents(error));
        }
        mDownloadPath.clear();
    }
}

Optional<std::string> CurlHTTPResponse::getHeader(const std::string& name) const {
    std::lock_guard lock(mMutex);
    const auto found = mHeaders.find(toLowerASCII(name));
    if (found == mHeaders.end()) {
        return {};
    }
    return found->second;
}

HTTPHeaders CurlHTTPResponse::getHeaders() const {
    std::lock_guard lock(mMutex);
    return mHeaders;
}

int32_t CurlHTTPResponse::statusCode() const {
    std::lock_guard lock(mMutex);
    return mStatus;
}

uint64_t CurlHTTPResponse::contentLength() const {
    std::lock_guard lock(mMutex);
    return contentLengthOr(getHeader("Content-Length"), mBytesReceived);
}

std::string CurlHTTPResponse::getData() const {
    std::lock_guard lock(mMutex);
    if (mRequest->resultFile().empty() && !mRequest->dataHandler()) {
        return mBody;
    }
    if (mData.isValid()) {
        return mData.value();
    }
    MOX_LOG(kLogDomain, MOX_LOG_LEVEL_WARN, "No data is available in the buffer.");
    return {};
}

void CurlHTTPResponse::cancel() {
    std::lock_guard lock(mMutex);
    if (mCancelled) {
        return;
    }
    mCancelled = true;
    mCompletion = nullptr;
    if (mEasy != nullptr) {
        mRequest->session()->engine().remove(std::static_pointer_cast<CurlHTTPResponse>(shared_from_this()));
    }
    releaseTransferResources();
}

void CurlHTTPResponse::setProgressHandler(const HTTPProgressHandler& handler) {
    std::lock_guard lock(mMutex);
    mProgress = handler;
}

} // namespace OrvexMox
