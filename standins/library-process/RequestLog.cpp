#include "RequestLog.h"

#include "Platform.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdexcept>

namespace lumo::libproc {
namespace {

// Refuses text that is not UTF-8, so that a binary body never makes a line that is not JSON.
using CheckingWriter = rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>,
                                         rapidjson::CrtAllocator, rapidjson::kWriteValidateEncodingFlag>;

// Takes the code points and keeps nothing of them.
struct Discard {
    void Put(char) {}
};

bool isUtf8(const std::string& text) {
    rapidjson::MemoryStream in(text.data(), text.size());
    Discard none;
    while (in.Tell() < text.size()) {
        if (!rapidjson::UTF8<>::Validate(in, none))
            return false;
    }
    return true;
}

// The HTTP parser lets bytes beyond ASCII through in the path; those of a path that is not UTF-8 are
// written as a URL would carry them, so that the line stays JSON and still shows them.
std::string asText(const std::string& text) {
    if (isUtf8(text))
        return text;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const unsigned char c : text) {
        if (c < 0x80) {
            escaped += static_cast<char>(c);
        } else {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        }
    }
    return escaped;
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
    CheckingWriter w(buffer);
    auto text = [&w](const char* key, const std::string& value) {
        w.Key(key);
        w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    };
    w.StartObject();
    text("method", asText(request.method));
    text("path", asText(request.target));
    if (isUtf8(request.body)) {
        text("body", request.body);
    } else {
        w.Key("bodyBytes");
        w.Uint64(request.body.size());
    }
    w.Key("token");
    w.Bool(tokenRight);
    w.Key("clientVersion");
    w.Bool(clientVersionRight);
    w.EndObject();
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
