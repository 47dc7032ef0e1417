#pragma once

// The local path that a path answer of the library service names ({"path": …}). The host opens what it
// is given, so a path is handed on only when it is an absolute path of a file on this machine: on
// Windows a drive path (never a share, a device or a "\\?\" path), elsewhere a path from the root; no
// ".." step, no control character.

#include <orvexLumoLib/ValueOrError.h>
#include <rapidjson/fwd.h>
#include <string>

namespace _orvexLumoLib {

// The "path" member as plain text. Code 23 when the answer holds no path, an empty one, or one that is
// not an absolute local path.
orvexLumoLib::ValueOrError<std::string> localPathFromAnswer(const rapidjson::Value& answer);

bool isAbsoluteLocalPath(const std::string& path);

} // namespace _orvexLumoLib
