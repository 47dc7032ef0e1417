#pragma once

#include "Json.h"
#include "Model.h"

#include <filesystem>
#include <string>

// The record JSON the service answers with, and the state file, which holds the same records with
// the members only the service needs ("revision", "content_file").
namespace lumo::libproc {

struct RecordContext {
    std::string domain;
    std::filesystem::path contentFolder;
    bool forState = false;
};

std::string elementReference(const std::string& domain, const std::string& libraryId,
                             const std::string& elementId);

void writeGroup(json::Writer& w, const Group& group);
void writeRepresentation(json::Writer& w, const Representation& rep, const RecordContext& ctx);
void writeElement(json::Writer& w, const Library& library, const Element& element, const RecordContext& ctx);
void writeLibrary(json::Writer& w, const Library& library, const RecordContext& ctx, bool withElements);

// `journal` names the journal that continues this state (empty: none does).
std::string stateText(const Model& model, const RecordContext& ctx, std::string_view journal = {});
// Throws std::runtime_error when the text is not a state file. `journal` receives the name the state
// file gives the journal that continues it.
Model modelFromState(std::string_view text, std::string* journal = nullptr);

// A library or an element as writeLibrary and writeElement write them for the state file; a library
// without its "elements" member comes without elements. Throws std::runtime_error on a library
// without id.
Library libraryFromState(const json::Value& value);
Element elementFromState(const json::Value& value);

} // namespace lumo::libproc
