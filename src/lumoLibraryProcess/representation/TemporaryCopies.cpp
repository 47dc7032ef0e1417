/*
 * Keeps a mutex-guarded list of file paths, which is emptied either by forgetting them or by
 * deleting the files.
 */
#include "representation/TemporaryCopies.h"

#include <OrvexMox/FileSystemUtilities.h>

namespace _orvexLumoLib {

void TemporaryCopies::keep(std::string path) {
    std::lock_guard lock(mutex);
    paths.push_back(std::move(path));
}

void TemporaryCopies::release() {
    std::lock_guard lock(mutex);
    paths.clear();
}

void TemporaryCopies::removeAll() {
    std::vector<std::string> taken;
    {
        // Swapping under the lock lets the deletions run without blocking keep, and no two calls
        // take the same entry.
        std::lock_guard lock(mutex);
        taken.swap(paths);
    }
    for (const auto& path : taken) {
        std::shared_ptr<OrvexMox::Error> ignored;
        OrvexMox::FileSystemUtilities::deleteItemAtPath(path, &ignored);
    }
}

} // namespace _orvexLumoLib
