#include "DefaultPlatformFunctions.h"

namespace OrvexMox {

// The move keeps the file's modification time, whatever the platform's move does with it.
bool defaultFileMover(const std::string& from, const std::string& to, uint32_t flags, ErrorOut outError) {
    if (outError != nullptr)
        outError->reset();
    int64_t sourceTime = 0;
    if (!defaultFileTimesGetter(from, nullptr, &sourceTime, outError))
        return false;
    if (!moveOneFile(from, to, flags, outError))
        return false;
    int64_t destinationTime = 0;
    if (!defaultFileTimesGetter(to, nullptr, &destinationTime, outError))
        return false;
    if (destinationTime != sourceTime)
        return defaultFileTimesSetter(to, Optional<int64_t>(), Optional<int64_t>(sourceTime), outError);
    return true;
}

} // namespace OrvexMox
