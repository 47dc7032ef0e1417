#pragma once

// A request of the libcurl session: what is to be sent and where the answer goes. The exchange
// itself belongs to the response that invoke makes.

#include "OrvexMox/HTTPRequest.h"

#include <memory>
#include <string>
#include <vector>

namespace OrvexMox {

class CurlHTTPSession;

class CurlHTTPRequest : public HTTPRequest, public std::enable_shared_from_this<CurlHTTPRequest> {
public:
    struct HeaderLine {
        std::string name;
        std::string value;
        // Default headers and the authorization of the session: they stay with its own origin.
        bool fromSession = false;
    };

    CurlHTTPRequest(std::shared_ptr<CurlHTTPSession> session, std::string method, std::string url);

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

    void addSessionHeader(const std::string& name, const std::string& value);

    const std::shared_ptr<CurlHTTPSession>& session() const { return mSession; }
    const std::string& method() const { return mMethod; }
    const std::string& url() const { return mURL; }
    const std::vector<HeaderLine>& headerLines() const { return mHeaders; }
    const Optional<std::string>& data() const { return mData; }
    const std::string& dataFile() const { return mDataFile; }
    const std::string& resultFile() const { return mResultFile; }
    const HTTPDataHandler& dataHandler() const { return mDataHandler; }

private:
    void addHeader(const std::string& name, const std::string& value, bool fromSession);

    const std::shared_ptr<CurlHTTPSession> mSession;
    const std::string mMethod;
    const std::string mURL;
    std::vector<HeaderLine> mHeaders;
    Optional<std::string> mData;
    std::string mDataFile;
    std::string mResultFile;
    HTTPDataHandler mDataHandler;
};

} // namespace OrvexMox
