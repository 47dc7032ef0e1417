#pragma once

// The answer of an HTTP exchange, as every layer above the transport sees it.

#include "OrvexMox/Optional.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

namespace OrvexMox {

// Header name to value.
using HTTPHeaders = std::unordered_map<std::string, std::string>;

class HTTPResponse : public std::enable_shared_from_this<HTTPResponse> {
public:
    // Status reported when the transport has none.
    static constexpr int32_t kNoStatus = -1;

    virtual ~HTTPResponse();
    // The header's value, empty when the response does not carry it.
    virtual Optional<std::string> getHeader(const std::string& name) const = 0;
    virtual HTTPHeaders getHeaders() const;
    virtual int32_t statusCode() const = 0;
    virtual uint64_t contentLength() const = 0;
    // The whole body; empty when there is none.
    virtual std::string getData() const = 0;
};

} // namespace OrvexMox
