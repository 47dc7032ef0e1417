#pragma once

#include "Json.h"
#include "Model.h"
#include "Records.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lumo::libproc {

// What one update changed, for the journal, the lookup file, the messages and the long polls.
struct Change {
    std::set<std::string> libraries;
    std::map<std::string, std::set<std::string>> elements; // changed or removed, per library
    std::vector<std::string> deletedLibraries;
    // Removed only once the state that no longer refers to them is on the disk.
    std::vector<std::filesystem::path> filesToRemove;

    bool empty() const { return libraries.empty() && deletedLibraries.empty(); }
};

// The journal entry of an applied change: each changed library without its elements, with its changed
// elements in the order the library holds them and the ids of those it no longer holds; the deleted
// libraries; and the element types when `withTypes`. Its size follows the change, not the model.
std::string changeEntry(const Model& model, const Change& change, const RecordContext& ctx, bool withTypes);

// Applies an entry to the model it was made from (or to the same model read back from the disk).
void applyChangeEntry(Model& model, const json::Value& entry);

} // namespace lumo::libproc
