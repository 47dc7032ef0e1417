#pragma once

// The two steps every answer of the library service goes through: its status becomes an SDK error
// unless it is 200, and its body becomes a parsed document, with parse failures that say what the
// parser found and where. Also the conversions of JSON text and bodies that fail with SDK errors.

#include "json/RapidJsonOrError.h"
#include <OrvexMox/JSONTextReader.h>
#include <OrvexMox/JSONValue.h>
#include <cstdint>
#include <memory>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <string>
#include <unordered_map>

namespace OrvexMox {
class Error;
class HTTPRequest;
class HTTPResponse;
} // namespace OrvexMox

namespace _orvexLumoLib {

// HTTP status to the error that a response of that status is reported as (shared, never changed).
using HTTPStatusErrors = std::unordered_map<int32_t, std::shared_ptr<OrvexMox::Error>>;

// Returns for status 200 and throws the error otherwise: 403 gives the shared error 49 when the body
// names a "userId", else the shared error 47; 503 gives the shared error 20; any other status a new
// error 23 over the HTTP error of the exchange.
void checkHTTPResponse(const std::shared_ptr<OrvexMox::HTTPRequest>& request,
                       const std::shared_ptr<OrvexMox::HTTPResponse>& response);
// The same with the caller's map in place of {503: error 20}; 403 is decided before the map.
void checkHTTPResponseWithErrorMap(std::shared_ptr<OrvexMox::HTTPRequest> request,
                                   std::shared_ptr<OrvexMox::HTTPResponse> response,
                                   const HTTPStatusErrors& errors);

// What a batch reply says in place of the answer of one of its requests when the service refused
// that request: an object whose "error" member is a non-empty string, with an optional "status" (the
// HTTP status the request would have had on its own) and "userId". The error is the one that status
// gives a request of its own: 403 gives error 49 when a user is named, else 47; 503 gives error 20;
// any other status, or none, an error 23 over the service's message. Empty for any other entry.
std::shared_ptr<OrvexMox::Error> refusedBatchEntryError(const rapidjson::Value& entry);

// The error of a request that could not be made or sent, for the exception in flight: a thrown error
// as it is, anything else error 21 "No HTTP request could be made" with what the exception says.
std::shared_ptr<OrvexMox::Error> unmadeRequestError() noexcept;

// The body as a parsed document (an empty body is an empty, valid document), or the error: 21
// "response is null" without a response, the parse error of rapidJsonParseError otherwise.
RapidJsonOrError parseHTTPResponseJson(const std::shared_ptr<OrvexMox::HTTPResponse>& response);

// Error 30 naming the parser's complaint and the byte offset, e.g. "Invalid value., at position: 0";
// empty when the parse succeeded.
std::shared_ptr<OrvexMox::Error> rapidJsonParseError(const rapidjson::Document& document);
std::shared_ptr<OrvexMox::Error> rapidJsonReaderParseError(const rapidjson::ParseResult& result);
// The same for a read of outside text; text nested too deeply gives
// "The document is nested too deeply., at position: " and the offset of the bracket too many.
std::shared_ptr<OrvexMox::Error> jsonTextReadError(const OrvexMox::JSONTextReadResult& read);
// Error 30 with `message`.
std::shared_ptr<OrvexMox::Error> makeJsonParseError(const std::string& message);

// These throw error 19. An object whose "error" member is a non-empty string is reported as an error
// with that message.
OrvexMox::JSONObject jsonObjectFromText(const std::string& text);
OrvexMox::JSONValue jsonValueFromText(const std::string& text);
OrvexMox::JSONObject jsonObjectFromResponse(const std::shared_ptr<OrvexMox::HTTPResponse>& response);
OrvexMox::JSONValue jsonValueFromResponse(const std::shared_ptr<OrvexMox::HTTPResponse>& response);

} // namespace _orvexLumoLib
