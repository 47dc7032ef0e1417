#pragma once

#include "records/BackEndLibraryInfo.h"

#include <OrvexMox/Error.h>
#include <memory>
#include <string>

namespace _orvexLumoLib {

// Reads one library from JSON text in a single pass without building a document. Nothing is validated:
// members the document reader requires may be missing. With `trace`, the event trace of this parse
// becomes the process-wide last trace, whether the parse succeeds or not.
std::shared_ptr<OrvexMox::Error> parseLibraryInfoText(const std::string& text, BackEndLibraryInfo& info,
                                                      bool trace);

// The same into a new record; throws the error (as std::shared_ptr<OrvexMox::Error>).
BackEndLibraryInfo libraryInfoFromJsonText(const std::string& text, bool trace);

std::string lastLibraryParseTrace();

} // namespace _orvexLumoLib
