#pragma once

#include "records/BackEndInfoVisitor.h"

#include "json/RapidJsonOrError.h"
#include <OrvexMox/Error.h>
#include <memory>
#include <string>

namespace _orvexLumoLib {

// Strict JSON, one root value. Empty text: code 2 "cannot parse empty string"; bad text: code 30.
RapidJsonOrError parseJsonText(const std::string& text);

// Runs the object's helper with a reader over the parsed text; returns the error that stopped it, or null.
std::shared_ptr<OrvexMox::Error> deserializeFromJsonText(const std::string& text, CanBeVisited& object);
// The same without the empty-text check; any parse failure is code 30.
std::shared_ptr<OrvexMox::Error> deserializeFromJsonTextDirect(const std::string& text, CanBeVisited& object);

} // namespace _orvexLumoLib
