#include "RequestLog.h"

#include "Platform.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdexcept>

namespace lumo::libproc {
namespace {

// Refuses text that is not UTF-8, so that a binary body never makes a line that is not JSON.
using CheckingWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                         rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>;

bool writeLine(rapidjson::StringBuffer& buffer, const Request& request, bool tokenRight,
               bool clientVersionRight, bool withBodyText) {
    CheckingWriter w(buffer);
    auto text = [&](const char* key, const std::string& value) {
        w.Key(key);
        return w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    w.StartObject();
    if (!text("method", request.method) || !text("path", request.target))
        return false;
    if (withBodyText) {
        if (!text("body", request.body))
            return false;
    } else {
        w.Key("bodyBytes");
        w.Uint64(request.body.size());
    }
    w.Key("token");
    w.Bool(tokenRight);
    w.Key("clientVersion");
    w.Bool(clientVersionRight);
    return w.EndObject();
}

} // namespace

RequestLog::RequestLog(const std::filesystem::path& file) {
#ifdef _WIN32
    file_ = _wfopen(file.wstring().c_str(), L"ab");
#else
    file_ = std::fopen(file.c_str(), "ab");
#endif
    if (!file_)
        throw std::runtime_error("cannot open the request log " + toWirePath(file) +
                                 " for writing: give --request-log a file this user can write");
}

RequestLog::~RequestLog() {
    if (file_)
        std::fclose(file_);
}

std::string RequestLog::line(const Request& request, bool tokenRight, bool clientVersionRight) {
    rapidjson::StringBuffer buffer;
    if (!writeLine(buffer, request, tokenRight, clientVersionRight, true)) {
        buffer.Clear();
        // The method and path went through the HTTP parser as text; only the body can be binary.
        writeLine(buffer, request, tokenRight, clientVersionRight, false);
    }
    return std::string(buffer.GetString(), buffer.GetSize());
}

void RequestLog::record(const Request& request, bool tokenRight, bool clientVersionRight) {
    std::string text = line(request, tokenRight, clientVersionRight);
    text += '\n';
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fflush(file_);
}

} // namespace lumo::libproc
