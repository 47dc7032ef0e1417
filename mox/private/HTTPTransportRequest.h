#pragma once

// A request of a platform session: what is to be sent and where the answer goes. The exchange itself
// belongs to the response that the transport's invoke makes (HTTPTransportResponse).
//
// Thread safety: none of its own. A request is set up and invoked by one thread at a time; after
// invoke only its response uses it, under the response's lock.

#include "OrvexMox/HTTPRequest.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace OrvexMox {

class HTTPTransportSession;

class HTTPTransportRequest : public HTTPRequest, public std::enable_shared_from_this<HTTPTransportRequest> {
public:
    struct HeaderLine {
        std::string name;
        std::string value;
        // The session's default headers and its authorization: they stay with its own origin.
        bool fromSession = false;
    };

    // A header with CR, LF or NUL, or a name holding ':', is refused with an ERROR line.
    void setHeader(const std::string& name, const std::string& value) final;
    // A request carries data or a data file; when it has both, the file is sent.
    void setData(const std::string& body, const Optional<std::string>& contentType) final;
    void setDataFile(const std::string& path, const Optional<std::string>& contentType) final;
    void setDataHandler(const HTTPDataHandler& handler) final;
    void setResultFile(const std::string& path) final;
    // Clients read none of these from a platform request: each logs the misuse.
    Optional<std::string> getHeader(const std::string& name) const final;
    std::string getUrl() const final;
    HTTPHeaders getHeaders() const final;
    std::string getHTTPMethod() const final;

    // A header of the session, one that a redirect to another origin does not carry.
    void setSessionHeader(const std::string& name, const std::string& value);
    // Takes out the header lines that `drop` selects and returns them.
    std::vector<HeaderLine> dropHeaderLines(const std::function<bool(const HeaderLine&)>& drop);

    HTTPTransportSession& session() const { return *mSession; }
    std::shared_ptr<HTTPTransportSession> sessionPointer() const { return mSession; }
    const std::string& method() const { return _method; }
    const std::string& url() const { return mURL; }
    const std::vector<HeaderLine>& headerLines() const { return mHeaders; }
    const Optional<std::string>& data() const { return mData; }
    const std::string& dataFile() const { return _dataFile; }
    const std::string& resultFile() const { return _resultFile; }
    const HTTPDataHandler& dataHandler() const { return mDataHandler; }

protected:
    // A method that is not all upper case is logged as a misuse and kept as given.
    HTTPTransportRequest(std::shared_ptr<HTTPTransportSession> session, const std::string& method,
                         std::string url);

    // Told of every accepted header line before it is kept; false refuses the line (the transport
    // logs why). The WinHTTP request puts each line on its handle at once.
    virtual bool acceptHeaderLine(const HeaderLine& line);

private:
    void addHeader(const std::string& name, const std::string& value, bool fromSession);

    const std::shared_ptr<HTTPTransportSession> mSession;
    const std::string _method;
    const std::string mURL;
    std::vector<HeaderLine> mHeaders;
    Optional<std::string> mData;
    std::string _dataFile;
    std::string _resultFile;
    HTTPDataHandler mDataHandler;
};

} // namespace OrvexMox
