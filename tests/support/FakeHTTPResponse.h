/*
 * Serves preset response values to the code under test. They are moved in at construction and have
 * no setter, so the getters need no lock.
 */
#pragma once

// A response with a fixed status, headers and body, for tests of code that reads responses.

#include "OrvexMox/HTTPResponse.h"

#include <memory>
#include <string>

namespace OrvexTest {

class FakeHTTPResponse : public OrvexMox::HTTPResponse {
public:
    explicit FakeHTTPResponse(int32_t status, std::string body = {}, OrvexMox::HTTPHeaders headers = {})
        : mStatus(status)
        , mBody(std::move(body))
        , mHeaders(std::move(headers)) {}

    static std::shared_ptr<FakeHTTPResponse> make(int32_t status, std::string body = {},
                                                  OrvexMox::HTTPHeaders headers = {}) {
        return std::make_shared<FakeHTTPResponse>(status, std::move(body), std::move(headers));
    }

    OrvexMox::Optional<std::string> getHeader(const std::string& name) const override {
        // Name matching follows the comparison of HTTPHeaders. A missing header gives an empty
        // Optional, which differs from a header present with an empty value.
        auto found = mHeaders.find(name);
        if (found == mHeaders.end()) {
            return {};
        }
        return found->second;
    }
    OrvexMox::HTTPHeaders getHeaders() const override { return mHeaders; }
    int32_t statusCode() const override { return mStatus; }
    // Taken from the body, not from any length header passed in: a body of "abc" gives 3.
    uint64_t contentLength() const override { return mBody.size(); }
    std::string getData() const override { return mBody; }

private:
    int32_t mStatus;
    std::string mBody;
    OrvexMox::HTTPHeaders mHeaders;
};

} // namespace OrvexTest
