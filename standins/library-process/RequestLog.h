#pragma once

#include "Exchange.h"

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>

namespace lumo::libproc {

// The requests the service received, one JSON object per line, for a host's developer who wants to
// see what the SDK sent: {"method", "path" (with the query), "body" (the text, or "bodyBytes" when it is
// not UTF-8), "token" and "clientVersion" (whether those headers were right)}. The token itself is never
// written.
class RequestLog {
public:
    // Opens the file for appending. Throws std::runtime_error when it cannot.
    explicit RequestLog(const std::filesystem::path& file);
    ~RequestLog();
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // Safe from several threads; each line is written and flushed in one piece.
    void record(const Request& request, bool tokenRight, bool clientVersionRight);

    // The line `record` writes, without its end of line.
    static std::string line(const Request& request, bool tokenRight, bool clientVersionRight);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
};

} // namespace lumo::libproc
