#pragma once

// The pieces the hand-written request bodies of groups and elements are made of. Every text goes in as
// a JSON string, escaped byte by byte, so that no name, id, tag, key or order can break a body or add a
// member to it; nothing writes white space.

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace _orvexLumoLib {

class RepresentationInternal;

// A quotation mark, the escaped text, a quotation mark.
void writeJsonString(std::ostream& out, const std::string& text);

// `"key":` (the key as it stands) and the escaped value as a string; a "," first unless `first`.
void writeJsonStringMember(std::ostream& out, const char* key, const std::string& value, bool first);

// An array of the texts as strings, in the set's order.
void writeJsonStringArray(std::ostream& out, const std::set<std::string>& texts);

// An array of the representations' JSON texts, in the given order. Main queue.
void writeRepresentationArray(std::ostream& out,
                              const std::vector<std::shared_ptr<RepresentationInternal>>& representations);

} // namespace _orvexLumoLib
