#pragma once

// Checks of the text arguments of the SDK's public operations. All of them trim with the blank set and
// fail with SDK errors of code 2 unless the caller names another code.
//
// Three styles: throwing checks return the accepted text and throw the error (a shared pointer to
// `OrvexMox::Error`); non-throwing checks return a bool and hand text and error back through out-parameters;
// the structured validators return the error, empty when the text is valid.

#include <cstdint>
#include <memory>
#include <orvexLumoLib/Error.h>
#include <string>

namespace _orvexLumoLib {

using ErrorPointer = std::shared_ptr<OrvexMox::Error>;

// Throwing checks. A null value fails with "<name> can't be null". The empty-after-trimming message is
// "<name> cant' be empty" for the three checks named validate…, "<name> can't be empty" for the others;
// callers and logs compare these texts, so both spellings stay.
std::string validateStringArgument(const char* value, const char* argumentName);
std::string validateIdArgument(const char* value);
std::string validateNameArgument(const char* value);
std::string checkedId(const char* value);
std::string checkedName(const char* value);
std::string checkedType(const char* value);
std::string checkedTrimmedString(const char* value, int32_t code, const char* nullMessage,
                                 const char* emptyMessage);

/// Trims `text` in place when it is non-empty after trimming and returns true. Otherwise throws `error`
/// when it is set, else returns false. An empty text is left as it is.
bool trimInPlaceAndCheck(std::string& text, ErrorPointer error);

// Non-throwing checks. `outText` receives the trimmed value whenever the value is not null, also when it
// then fails; `outError` is assigned only on failure. Null out-parameters are allowed unless noted.
bool checkStringArgument(const char* value, std::string* outText, ErrorPointer* outError, int32_t code,
                         const char* nullMessage, const char* emptyMessage);
bool checkIdArgument(const char* value, std::string* outText, ErrorPointer* outError);
bool checkNameArgument(const char* value, std::string* outText, ErrorPointer* outError);
bool validateTypeArgument(const char* value, std::string* outText, ErrorPointer* outError);

/// Accepts a text that has a scheme of two or more characters. `outText` is required.
bool validateUrlArgument(const char* value, std::string* outText, ErrorPointer* outError);

/// Accepts a URL or a file path; `isFilePath` (required) tells which. A file URL gives its local path:
/// "file://C:/a" and "file:///C:/a" give "C:/a", "file://server/share/a" gives the UNC form
/// "//server/share/a" ("localhost" counts as no host). `outText` is required.
bool validateUrlOrFilePathArgument(const char* value, bool* isFilePath, std::string* outText,
                                   ErrorPointer* outError);

/// Splits a URI into scheme, authority and path (each out-parameter optional; a part that is absent gives
/// an empty string). Returns false, leaving the outputs alone, when the text is not a URI.
bool parseUri(const char* text, std::string* scheme, std::string* authority, std::string* path);

/// Empty when `text` is a GUID of 36 characters in the 8-4-4-4-12 form; otherwise the first failure.
ErrorPointer validateGuid(const std::string& text);
ErrorPointer checkGuidDash(std::string text, uint64_t position);
ErrorPointer checkGuidHexDigit(std::string text, uint64_t position);

/// Empty when the value is an https URL with a non-empty path.
ErrorPointer validateHttpsUrl(const char* value);

} // namespace _orvexLumoLib
