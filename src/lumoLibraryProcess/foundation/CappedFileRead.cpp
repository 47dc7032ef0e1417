/*
 * Reads a file whole only after its reported size passes the limit, then checks the size of the
 * bytes actually read.
 */
#include "foundation/CappedFileRead.h"

#include <OrvexMox/DataBuffer.h>
#include <OrvexMox/FileSystemUtilities.h>

namespace _orvexLumoLib {

std::shared_ptr<OrvexMox::DataBuffer> readCappedFile(const std::string& path, uint64_t limit) {
    std::shared_ptr<OrvexMox::Error> error;
    const auto size = OrvexMox::FileSystemUtilities::fileSizeAtPath(path, &error);
    // The sign is tested before the cast, which would turn a negative size into a huge number.
    if (!size.isValid() || size.value() < 0 || static_cast<uint64_t>(size.value()) > limit) {
        return nullptr;
    }
    auto data = OrvexMox::FileSystemUtilities::readDataAtPath(path, &error);
    // The file may have grown between the two looks.
    if (!data || data->size() > limit) {
        return nullptr;
    }
    return data;
}

} // namespace _orvexLumoLib
