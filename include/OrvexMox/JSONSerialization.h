#pragma once

// JSON text to node trees and back, over RapidJSON. Neither direction recurses; text is read through
// readJSONText, so it nests at most kMaxJSONNestingDepth deep.

#include <memory>
#include <string>

namespace OrvexMox {

class Error;
class JSONValueImpl;

// The root node of `text`. A syntax error gives an empty pointer and MoxError 50; an empty or
// all-white-space text gives the Null node and MoxError 51; text nested deeper than
// kMaxJSONNestingDepth gives MoxError 50 "... Error: The document is nested too deeply.". On success `error`
// is left untouched. Integers beyond the signed 64-bit range become Decimals. The whole text counts: a NUL
// byte followed by more text is an error, as any other trailing content is.
std::shared_ptr<JSONValueImpl> parseJSONString(const std::string& text, std::shared_ptr<Error>* error);

// The root node of the file's text, with the errors of parseJSONString; an unreadable file gives an
// empty pointer and MoxError 4 "Failed to read file" with the read error underneath.
std::shared_ptr<JSONValueImpl> parseJSONFile(const std::string& path, std::shared_ptr<Error>* error);

// Compact JSON text of the tree, or an empty string when it holds a NaN or an infinity. A Decimal
// holding an integer of the signed 64-bit range is written as that integer.
std::string serializeJSON(const std::shared_ptr<JSONValueImpl>& node);

} // namespace OrvexMox
