/*
 * Gives the response class an empty header set by default.
 */
#include "OrvexMox/HTTPResponse.h"

namespace OrvexMox {

HTTPResponse::~HTTPResponse() = default;

HTTPHeaders HTTPResponse::getHeaders() const {
    return {};
}

} // namespace OrvexMox
