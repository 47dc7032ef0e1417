#pragma once

#include <string>

namespace OrvexMox {

/// A new random version-4 UUID in lower-case 8-4-4-4-12 form; safe to call from any thread.
std::string generateUUID();

} // namespace OrvexMox
