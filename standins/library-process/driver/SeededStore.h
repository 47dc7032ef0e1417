#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace lumo::test {

// The shape of a store that a test or a benchmark puts in place before the library process starts:
// `libraries` libraries holding `elements` elements in all. The first libraries hold exactly the
// sizes in `sizedLibraries`; the others share what is left. Each sized library also has `groups`
// top-level groups, which every other element of it belongs to.
struct StoreShape {
    size_t libraries = 0;
    size_t elements = 0;
    std::vector<size_t> sizedLibraries;
    size_t groups = 0;
};

struct SeededStore {
    std::vector<std::string> libraryIds; // in the service's order, the sized libraries first
    std::vector<std::string> elementTypes;
};

inline constexpr const char* kSeededElementType = "application/vnd.orvex.element.graphic+mox";

// Writes the state file of a store of that shape into `dataFolder` (made when missing), as the
// library process itself writes it.
SeededStore seedDataFolder(const std::filesystem::path& dataFolder, const StoreShape& shape);

} // namespace lumo::test
