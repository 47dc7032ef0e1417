#pragma once

#include <OrvexMox/Error.h>
#include <OrvexMox/Optional.h>
#include <memory>
#include <string>

namespace OrvexMox {

// The Unicode NFC form of UTF-8 text, read up to its first NUL byte. Plain ASCII comes back unchanged
// without any conversion. Malformed UTF-8 gives an empty result and MoxError 21.
Optional<std::string> NormalizeNFC(const std::string& text, std::shared_ptr<Error>* outError);

} // namespace OrvexMox
