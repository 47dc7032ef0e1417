/*
 * Looks up libraries, groups, elements and element types by linear search over the model's
 * vectors. The pointers returned point into those vectors, so adding or removing entries can
 * invalidate them; null means no match.
 */
#include "Model.h"

#include <algorithm>

namespace lumo::libproc {

namespace {
// The decltype gives a const pointer for a const vector, so one template serves both kinds of
// overload.
template <class Items>
auto findById(Items& items, const std::string& id) -> decltype(items.data()) {
    auto it = std::find_if(items.begin(), items.end(), [&](auto& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}

// Searches from the back: if an id occurred twice, the last entry would be found.
template <class Items>
auto findNewestById(Items& items, const std::string& id) -> decltype(items.data()) {
    auto it = std::find_if(items.rbegin(), items.rend(), [&](auto& item) { return item.id == id; });
    return it == items.rend() ? nullptr : &*it;
}
} // namespace

Element* Library::element(const std::string& elementId) {
    return findNewestById(elements, elementId);
}
const Element* Library::element(const std::string& elementId) const {
    return findNewestById(elements, elementId);
}
Group* Library::group(const std::string& groupId) {
    return findById(groups, groupId);
}
Library* Model::library(const std::string& libraryId) {
    return findById(libraries, libraryId);
}
const Library* Model::library(const std::string& libraryId) const {
    return findById(libraries, libraryId);
}

// An unknown type is appended: with "a" and "b" in the list, "b" gives 1 and "c" becomes the new
// entry 2.
size_t Model::elementTypeIndex(const std::string& type) {
    auto it = std::find(elementTypes.begin(), elementTypes.end(), type);
    if (it != elementTypes.end())
        return static_cast<size_t>(it - elementTypes.begin());
    elementTypes.push_back(type);
    return elementTypes.size() - 1;
}

} // namespace lumo::libproc
