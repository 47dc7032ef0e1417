#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lumo::test {

struct HttpAnswer {
    int status = -1; // -1: no answer (connection refused, dropped or timed out)
    std::string body;
};

// A small blocking HTTP/1.1 client on one keep-alive connection to 127.0.0.1:port.
class HttpClient {
public:
    HttpClient(uint16_t port, std::string token);
    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // Sends with the client's token.
    HttpAnswer send(const std::string& method, const std::string& target, const std::string& body = {},
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // Sends with the given "token" header, or none for std::nullopt.
    HttpAnswer sendWithToken(const std::optional<std::string>& token, const std::string& method,
                             const std::string& target, const std::string& body = {},
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace lumo::test
