#include "Model.h"

#include <algorithm>

namespace lumo::libproc {

namespace {
template <class T>
T* findById(std::vector<T>& items, const std::string& id) {
    auto it = std::find_if(items.begin(), items.end(), [&](const T& item) { return item.id == id; });
    return it == items.end() ? nullptr : &*it;
}
} // namespace

Element* Library::element(const std::string& elementId) {
    return findById(elements, elementId);
}
Group* Library::group(const std::string& groupId) {
    return findById(groups, groupId);
}
Library* Model::library(const std::string& libraryId) {
    return findById(libraries, libraryId);
}

size_t Model::elementTypeIndex(const std::string& type) {
    auto it = std::find(elementTypes.begin(), elementTypes.end(), type);
    if (it != elementTypes.end())
        return static_cast<size_t>(it - elementTypes.begin());
    elementTypes.push_back(type);
    return elementTypes.size() - 1;
}

} // namespace lumo::libproc
