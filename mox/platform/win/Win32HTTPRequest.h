#pragma once

// A WinHTTP request: its handles are opened at construction, headers go straight to the request
// handle, and invoke hands the exchange to a Win32HTTPResponse.

#include "OrvexMox/HTTPRequest.h"
#include "Win32HTTPStreams.h"

#include <memory>
#include <string>
#include <vector>
#include <windows.h>
#include <winhttp.h>

namespace OrvexMox {

class Win32HTTPResponse;
class Win32HTTPSessionImp;

class Win32HTTPRequest : public HTTPRequest, public std::enable_shared_from_this<Win32HTTPRequest> {
public:
    Win32HTTPRequest(std::shared_ptr<Win32HTTPSessionImp> session, const std::string& method,
                     const std::string& url);
    ~Win32HTTPRequest() override;

    // A header with CR, LF or NUL, or a name holding ':', is refused with an ERROR line.
    void setHeader(const std::string& name, const std::string& value) override;
    void setData(const std::string& body, const Optional<std::string>& contentType) override;
    void setDataFile(const std::string& path, const Optional<std::string>& contentType) override;
    void setDataHandler(const HTTPDataHandler& handler) override;
    void setResultFile(const std::string& path) override;
    std::shared_ptr<HTTPTransferContext> invoke(const HTTPCompletionHandler& completion,
                                                const HTTPProgressHandler& progress) override;
    Optional<std::string> getHeader(const std::string& name) const override;
    std::string getUrl() const override;
    std::string getHTTPMethod() const override;
    HTTPHeaders getHeaders() const override;

    // A header of the session: one that a redirect to another origin does not carry.
    void setSessionHeader(const std::string& name, const std::string& value);

private:
    friend class Win32HTTPResponse;

    void send(const std::shared_ptr<Win32HTTPResponse>& response, const HTTPCompletionHandler& completion);
    bool openBodyFile(std::shared_ptr<Error>* error);
    bool openDownloadFile(std::shared_ptr<Error>* error);
    void failStart(const Win32HTTPResponse* response, const std::shared_ptr<Error>& error);
    void closeHandles();
    // Removes a header that this request carries; false when WinHTTP refuses.
    bool removeHeader(const std::string& name);

    URL_COMPONENTS mComponents{};
    std::vector<wchar_t> mHostName;
    std::vector<wchar_t> mURLPath;
    HTTPCompletionHandler mCompletion;
    const std::shared_ptr<Win32HTTPSessionImp> mSession;
    std::shared_ptr<Instream> mBodyStream;
    std::string _dataFile;
    std::shared_ptr<OutStream> mResultStream;
    std::string _resultFile;
    const std::string _method;
    HTTPDataHandler mDataHandler;
    HINTERNET mConnection = nullptr;
    HINTERNET mRequest = nullptr;

    const std::string mURL;
    std::string mDownloadPath;
    // Names of the headers on the request handle, and which of them came from the session.
    std::vector<std::string> mHeaderNames;
    std::vector<std::string> mSessionHeaderNames;
};

} // namespace OrvexMox
