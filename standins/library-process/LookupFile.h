#pragma once

#include "Model.h"
#include "Records.h"

#include <set>
#include <string>

// The accessor's library lookup file and the payloads of the library-change messages, which carry
// library entries of the same form.
namespace lumo::libproc {

std::string lookupFileText(const Model& model, const RecordContext& ctx);

// {"<library id>":{"name":…,"domain":…,"elements":{"<element id>":<entry> or null}}}: null for the
// given elements that the library no longer holds.
std::string libraryChangedPayload(const Model& model, const RecordContext& ctx, const Library& library,
                                  const std::set<std::string>& elementIds);

} // namespace lumo::libproc
