/*
 * Gives the request class neutral defaults: lookups return empty values and setProperty drops what
 * it is given, so a subclass must override whatever it really supports.
 */
#include "OrvexMox/HTTPRequest.h"

namespace OrvexMox {

HTTPRequest::~HTTPRequest() = default;

Optional<std::string> HTTPRequest::getHeader(const std::string&) const {
    return {};
}

std::string HTTPRequest::getUrl() const {
    return {};
}

std::string HTTPRequest::getHTTPMethod() const {
    return {};
}

HTTPHeaders HTTPRequest::getHeaders() const {
    return {};
}

void HTTPRequest::setProperty(const std::string&, const std::string&) {}

HTTPHeaders HTTPRequest::getProperties() const {
    return {};
}

} // namespace OrvexMox
