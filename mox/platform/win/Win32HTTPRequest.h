#pragma once

// A WinHTTP request: its handles are opened at construction, each header goes straight to the
// request handle, and invoke hands the exchange to a Win32HTTPResponse. What it carries is the
// portable core's.
//
// Thread safety: none of its own (see HTTPTransportRequest). After invoke its response uses the
// handles, under the response's lock.

#include "HTTPTransportRequest.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>
#include <winhttp.h>

namespace OrvexMox {

class Win32HTTPSessionImp;

class Win32HTTPRequest final : public HTTPTransportRequest {
public:
    Win32HTTPRequest(std::shared_ptr<Win32HTTPSessionImp> session, const std::string& method,
                     std::string url);
    ~Win32HTTPRequest() override;

    std::shared_ptr<HTTPTransferContext> invoke(const HTTPCompletionHandler& completion,
                                                const HTTPProgressHandler& progress) override;

    Win32HTTPSessionImp& winSession() const;
    HINTERNET requestHandle() const { return mRequest; }
    // The open handles, now the caller's to close: the request handle, then the connection.
    std::pair<HINTERNET, HINTERNET> takeHandles();
    HINTERNET takeRequestHandle() { return std::exchange(mRequest, nullptr); }
    // Removes a header from the request handle; false when WinHTTP refuses.
    bool removeHeaderFromHandle(const std::string& name);
    // New handles for another hop of the exchange, once the caller has taken the old ones, carrying
    // the header lines the request keeps; false when one cannot be opened or refuses a line.
    bool reopenHandles(const std::string& method, const std::string& url);

private:
    bool openHandles(const std::string& method, const std::string& url);
    bool acceptHeaderLine(const HeaderLine& line) override;

    URL_COMPONENTS mComponents{};
    std::vector<wchar_t> mHostName;
    std::vector<wchar_t> mURLPath;
    HINTERNET mConnection = nullptr;
    HINTERNET mRequest = nullptr;
};

} // namespace OrvexMox
