#pragma once

#include <dovizoz/Export.h>
#include <string>
#include <string_view>

namespace dovizoz::utility {

class DOVIZOZ_API FileUtils {
public:
    // The file name's text from its last ".", the dot included ("" when the name has none); either
    // separator ends a folder name. `lowerCase` folds ASCII letters of the extension to lower case.
    static std::string GetPathExtension(std::string_view utf8Path, bool lowerCase = true);
    // True when a file (anything but a folder) exists at the path.
    static bool FileExists(std::u16string_view utf16Path);
};

} // namespace dovizoz::utility
