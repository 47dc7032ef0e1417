#pragma once

// What the HTTP layers share about responses.

#include <OrvexMox/JSONValue.h>
#include <OrvexMox/Optional.h>
#include <memory>

namespace OrvexMox {

class Error;
class HTTPResponse;

// The response body as a JSON object. An empty body gives an empty object and MoxError 51 "Response
// body is empty"; a body that does not parse, or is not an object, gives no object and MoxError 50
// "Response cannot be parsed as JSON" (over the parser's error, when there is one). Never throws.
Optional<JSONObject> responseBodyAsJSON(const std::shared_ptr<HTTPResponse>& response,
                                        std::shared_ptr<Error>* error);

// The same for a JSON value of any type; an empty body gives no value and MoxError 51.
Optional<JSONValue> responseBodyAsJSONValue(const std::shared_ptr<HTTPResponse>& response,
                                            std::shared_ptr<Error>* error);

} // namespace OrvexMox
