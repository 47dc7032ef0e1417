/*
 * Turns HTTP responses and JSON texts into values or into the SDK's errors. The status checks and
 * the conversions from text or response throw, with a shared pointer to an error as the exception;
 * the batch entry check, the parse into a RapidJSON document and the makers of parse errors return
 * theirs. The conversions from a response do not look at its status, so that check has to come
 * first where the status matters.
 */
#include "json/JsonHttpChecks.h"

#include "records/BackEndJsonCodec.h"

#include "json/JsonMemberReaders.h"
#include <OrvexMox/Error.h>
#include <OrvexMox/HTTPResponse.h>
#include <OrvexMox/HTTPSessionCommons.h>
#include <OrvexMox/JSONSerialization.h>
#include <OrvexMox/JSONValueImpl.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <exception>
#include <orvexLumoLib/Error.h>

namespace _orvexLumoLib {

namespace {

using OrvexMox::JSONValue;

// The SDK's wording of RapidJSON's parse errors, by code.
const char* parseErrorText(rapidjson::ParseErrorCode code) {
    switch (code) {
    case rapidjson::kParseErrorNone:
        return "";
    case rapidjson::kParseErrorDocumentEmpty:
        return "The document is empty.";
    case rapidjson::kParseErrorDocumentRootNotSingular:
        return "The document root must not follow by other values.";
    case rapidjson::kParseErrorValueInvalid:
        return "Invalid value.";
    case rapidjson::kParseErrorObjectMissName:
        return "Missing a name for object member.";
    case rapidjson::kParseErrorObjectMissColon:
        return "Missing a colon after a name of object member.";
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
        return "Missing a comma or '}' after an object member.";
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
        return "Missing a comma or ']' after an array element.";
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
        return "Incorrect hex digit after \\u escape in string.";
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
        return "The surrogate pair in string is invalid.";
    case rapidjson::kParseErrorStringEscapeInvalid:
        return "Invalid escape character in string.";
    case rapidjson::kParseErrorStringMissQuotationMark:
        return "Missing a closing quotation mark in string.";
    case rapidjson::kParseErrorStringInvalidEncoding:
        return " Invalid encoding in string.";
    case rapidjson::kParseErrorNumberTooBig:
        return "Number too big to be stored in double.";
    case rapidjson::kParseErrorNumberMissFraction:
        return "Miss fraction part in number.";
    case rapidjson::kParseErrorNumberMissExponent:
        return "Miss exponent in number.";
    case rapidjson::kParseErrorTermination:
        return "Parsing was terminated.";
    case rapidjson::kParseErrorUnspecificSyntaxError:
        return "Unspecific syntax error.";
    }
    return "Unspecific syntax error.";
}

const HTTPStatusErrors& defaultStatusErrors() {
    static const HTTPStatusErrors errors{{503, predefinedError(kErrorBackEndUnreachable)}};
    return errors;
}

// A 403 names the reason in its body: a user without access, or no user at all.
[[noreturn]] void throwForbidden(const std::shared_ptr<OrvexMox::HTTPResponse>& response) {
    // A body that cannot be read, or whose userId is missing or empty, counts as no user at all.
    std::shared_ptr<OrvexMox::Error> bodyError;
    const auto body = OrvexMox::responseBodyAsJSON(response, &bodyError);
    if (!bodyError && body.isValid() &&
        !body.value().stringValueForKey("userId").valueOr(std::string()).empty())
        throw predefinedError(kErrorNoLibraryAccess);
    throw predefinedError(kErrorNoLoggedInUser);
}

// Steps shared by the two text conversions: the parsed root, or the error 19 that stands for it.
std::shared_ptr<OrvexMox::JSONValueImpl> parsedRoot(const std::string& text) {
    // An empty text is refused without a parse, and a parse error becomes the cause of the error
    // thrown. The check of root afterwards matters because jsonObjectFromText dereferences the
    // result at once.
    if (text.empty())
        throw predefinedError(kErrorJsonParseFailed);
    std::shared_ptr<OrvexMox::Error> parseError;
    auto root = OrvexMox::parseJSONString(text, &parseError);
    if (parseError)
        throw createError(kErrorJsonParseFailed, parseError);
    if (!root)
        throw predefinedError(kErrorJsonParseFailed);
    return root;
}

template <class Result>
Result fromResponse(const OrvexMox::Optional<Result>& body,
                    const std::shared_ptr<OrvexMox::Error>& bodyError) {
    // Two failures end in the same code: a body that could not be read carries its cause, one that
    // merely gave no value has none.
    if (bodyError)
        throw createError(kErrorJsonParseFailed, bodyError);
    if (!body.isValid())
        throw createError(kErrorJsonParseFailed, nullptr);
    return body.value();
}

} // namespace

void checkHTTPResponse(const std::shared_ptr<OrvexMox::HTTPRequest>& request,
                       const std::shared_ptr<OrvexMox::HTTPResponse>& response) {
    checkHTTPResponseWithErrorMap(request, response, defaultStatusErrors());
}

void checkHTTPResponseWithErrorMap(std::shared_ptr<OrvexMox::HTTPRequest> request,
                                   std::shared_ptr<OrvexMox::HTTPResponse> response,
                                   const HTTPStatusErrors& errors) {
    // The order decides: a missing response, then 403, then 200, then the map. An entry for 403 or
    // 200 in errors therefore has no effect, and another success status, such as 204, is thrown as
    // an error too.
    if (!response)
        throw createErrorWithMessage(kErrorHTTPConnectionError, "response is null", nullptr);
    const int32_t status = response->statusCode();
    if (status == 403)
        throwForbidden(response);
    if (status == 200)
        return;
    auto httpError = OrvexMox::makeHTTPError(request, response, nullptr);
    const auto mapped = errors.find(status);
    // An entry with a null error counts as no entry, so the line below reports the status with
    // httpError as its cause.
    if (mapped != errors.end() && mapped->second)
        throw mapped->second;
    throw createError(kErrorUnexpectedHTTPResponse, httpError);
}

// Null means that the entry is not refused: it is not an object, or it has no non-empty string
// under "error". Otherwise 403 and 503 give the same errors as the default checks on a whole
// response, and other codes are wrapped with their text.
std::shared_ptr<OrvexMox::Error> refusedBatchEntryError(const rapidjson::Value& entry) {
    if (!entry.IsObject())
        return nullptr;
    const auto reported = entry.FindMember("error");
    if (reported == entry.MemberEnd() || !reported->value.IsString() ||
        reported->value.GetStringLength() == 0)
        return nullptr;
    const auto status = entry.FindMember("status");
    // A status that is missing or not an integer, such as "403" in quotes, counts as 0 and matches
    // neither case below.
    const int64_t code =
        status != entry.MemberEnd() && status->value.IsInt64() ? status->value.GetInt64() : 0;
    if (code == 403) {
        const auto user = entry.FindMember("userId");
        const bool namesUser =
            user != entry.MemberEnd() && user->value.IsString() && user->value.GetStringLength() != 0;
        return predefinedError(namesUser ? kErrorNoLibraryAccess : kErrorNoLoggedInUser);
    }
    if (code == 503)
        return predefinedError(kErrorBackEndUnreachable);
    std::string message(reported->value.GetString(), reported->value.GetStringLength());
    // An entry with the error "gone" and status 404 reads "status 404: gone"; without a usable
    // status the text stays "gone".
    if (code != 0)
        message = "status " + std::to_string(code) + ": " + message;
    return createError(kErrorUnexpectedHTTPResponse,
                       OrvexMox::makeMoxError(OrvexMox::kMoxErrorHTTPFailed, message));
}

// Failures come back inside the result instead of being thrown. The status is not looked at, so a
// refused response with a JSON body parses like any other.
RapidJsonOrError parseHTTPResponseJson(const std::shared_ptr<OrvexMox::HTTPResponse>& response) {
    if (!response)
        return RapidJsonOrError(RapidJsonOrErrorImpl::fromErrorCode(21, "response is null"));
    std::shared_ptr<OrvexMox::Error> error;
    auto document = parseJsonDocument(response->getData(), &error);
    if (document->HasParseError())
        return RapidJsonOrError(RapidJsonOrErrorImpl::fromError(error));
    return RapidJsonOrError(RapidJsonOrErrorImpl::fromDocument(std::move(document)));
}

std::shared_ptr<OrvexMox::Error> rapidJsonParseError(const rapidjson::Document& document) {
    return rapidJsonReaderParseError(
        rapidjson::ParseResult(document.GetParseError(), document.GetErrorOffset()));
}

std::shared_ptr<OrvexMox::Error> rapidJsonReaderParseError(const rapidjson::ParseResult& result) {
    if (!result.IsError())
        return nullptr;
    // An invalid value at offset 3 reads "Invalid value., at position: 3"; the full stop before
    // the comma comes from the table's text.
    return makeJsonParseError(std::string(parseErrorText(result.Code())) +
                              ", at position: " + std::to_string(result.Offset()));
}

std::shared_ptr<OrvexMox::Error> jsonTextReadError(const OrvexMox::JSONTextReadResult& read) {
    // Asked first, so that the depth limit is named and not whatever error the result holds.
    if (read.tooDeep)
        return makeJsonParseError("The document is nested too deeply., at position: " +
                                  std::to_string(read.result.Offset()));
    return rapidJsonReaderParseError(read.result);
}

std::shared_ptr<OrvexMox::Error> makeJsonParseError(const std::string& message) {
    // The code is kErrorLogicalError, so a caller that matches on codes must not expect
    // kErrorJsonParseFailed from the functions that end here.
    return createErrorWithMessage(kErrorLogicalError, message.c_str(), nullptr);
}

OrvexMox::JSONObject jsonObjectFromText(const std::string& text) {
    const auto root = parsedRoot(text);
    // static_pointer_cast does not check the type, so anything but an object must be refused
    // before it.
    if (root->valueType() != JSONValue::ValueType::Object)
        throw predefinedError(kErrorJsonParseFailed);
    OrvexMox::JSONObject object(std::static_pointer_cast<OrvexMox::JSONObjectImpl>(root));
    // A well-formed object can still report a failure: {"error":"busy"} is thrown as
    // kErrorJsonParseFailed with the text "busy". jsonValueFromText and the conversions from a
    // response have no such check.
    const std::string reported = getOptionalString(object, "error", std::string(), nullptr);
    if (!reported.empty())
        throw createErrorWithMessage(kErrorJsonParseFailed, reported.c_str(), nullptr);
    return object;
}

JSONValue jsonValueFromText(const std::string& text) {
    return JSONValue::sharingNode(parsedRoot(text));
}

OrvexMox::JSONObject jsonObjectFromResponse(const std::shared_ptr<OrvexMox::HTTPResponse>& response) {
    std::shared_ptr<OrvexMox::Error> bodyError;
    const auto body = OrvexMox::responseBodyAsJSON(response, &bodyError);
    return fromResponse(body, bodyError);
}

JSONValue jsonValueFromResponse(const std::shared_ptr<OrvexMox::HTTPResponse>& response) {
    std::shared_ptr<OrvexMox::Error> bodyError;
    const auto body = OrvexMox::responseBodyAsJSONValue(response, &bodyError);
    return fromResponse(body, bodyError);
}

// Call it only while an exception is being handled: the bare throw rethrows that exception to sort
// it by type, and with none it ends the program. Because of noexcept, so does an exception thrown
// while the error is being built, such as a failed allocation.
std::shared_ptr<OrvexMox::Error> unmadeRequestError() noexcept {
    constexpr char kUnmade[] = "No HTTP request could be made";
    try {
        throw;
    } catch (const std::shared_ptr<OrvexMox::Error>& error) {
        return error ? error : createErrorWithMessage(kErrorHTTPConnectionError, kUnmade, nullptr);
    } catch (const std::shared_ptr<orvexLumoLib::_Error>& error) {
        // To a catch clause, shared pointers to a base and to a derived class are unrelated types,
        // so each needs its own handler. A null pointer gives the general error in both.
        return error ? std::shared_ptr<OrvexMox::Error>(error)
                     : createErrorWithMessage(kErrorHTTPConnectionError, kUnmade, nullptr);
    } catch (const std::exception& exception) {
        const std::string message = std::string(kUnmade) + ": " + exception.what();
        return createErrorWithMessage(kErrorHTTPConnectionError, message.c_str(), nullptr);
    } catch (...) {
        return createErrorWithMessage(kErrorHTTPConnectionError, kUnmade, nullptr);
    }
}

} // namespace _orvexLumoLib
