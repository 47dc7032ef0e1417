/*
 * Renders the model as JSON text in two forms: all libraries together with the list of element
 * types, or one library narrowed to a set of element ids. Both go through `writeLibraryEntry`,
 * whose `only` pointer selects the form, and from there down to the elements and their
 * representations.
 */
#include "LookupFile.h"

#include "Json.h"
#include "Platform.h"

#include <algorithm>

namespace lumo::libproc {

using namespace json;

namespace {

// Flattens the tree into the array the caller has opened, each parent before its children. One
// without a content file adds nothing itself, but its children are still visited: A with a file,
// its child B without one and B's child C with one give the paths of A and C.
void writeReps(Writer& w, const std::vector<Representation>& reps, const RecordContext& ctx) {
    for (auto& r : reps) {
        if (!r.contentFile.empty()) {
            w.StartObject();
            member(w, "path", toWirePath(ctx.contentFolder / std::filesystem::u8path(r.contentFile)));
            w.EndObject();
        }
        writeReps(w, r.children, ctx);
    }
}

void writeElementEntry(Writer& w, const Model& model, const Element& e, const RecordContext& ctx) {
    w.StartObject();
    auto type = std::find(model.elementTypes.begin(), model.elementTypes.end(), e.type);
    key(w, "type");
    // The type is written as its position in the model's list, which `lookupFileText` writes in
    // the same order: with types ["x","y"], "y" becomes 1. A type that is not listed becomes -1.
    w.Int64(type == model.elementTypes.end() ? -1 : type - model.elementTypes.begin());
    key(w, "reps");
    w.StartArray();
    writeReps(w, e.representations, ctx);
    w.EndArray();
    member(w, "name", e.name);
    key(w, "mod");
    w.Int64(e.modified);
    // A stock element's licence and id travel in its tracking data.
    auto it = e.customData.find("orvexstock#trackingdata");
    rapidjson::Document tracking;
    // Tracking data that is missing, unreadable or not an object just leaves both stock members
    // out; the element is still written.
    if (it != e.customData.end() && parse(it->second, tracking) && tracking.IsObject()) {
        if (auto license = getString(tracking, "license"); !license.empty())
            member(w, "stockLicense", license);
        if (auto stockId = getString(tracking, "stock_id"); !stockId.empty())
            member(w, "stockId", stockId);
    }
    w.EndObject();
}

// A null `only` writes every element, and an empty set leaves out "elements" altogether. Otherwise
// just the given ids appear, with null for those the library does not hold: {"a","gone"} gives "a"
// its entry and "gone" null.
void writeLibraryEntry(Writer& w, const Model& model, const Library& lib, const RecordContext& ctx,
                       const std::set<std::string>* only) {
    w.StartObject();
    member(w, "name", lib.name);
    member(w, "domain", ctx.domain);
    if (!only || !only->empty()) {
        key(w, "elements");
        w.StartObject();
        if (only) {
            for (auto& id : *only) {
                key(w, id);
                if (const Element* e = lib.element(id))
                    writeElementEntry(w, model, *e, ctx);
                else
                    w.Null();
            }
        } else {
            for (auto& e : lib.elements) {
                key(w, e.id);
                writeElementEntry(w, model, e, ctx);
            }
        }
        w.EndObject();
    }
    w.EndObject();
}

} // namespace

std::string lookupFileText(const Model& model, const RecordContext& ctx) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    key(w, "elementTypes");
    writeStrings(w, model.elementTypes);
    key(w, "libraries");
    w.StartObject();
    for (auto& lib : model.libraries) {
        key(w, lib.id);
        writeLibraryEntry(w, model, lib, ctx, nullptr);
    }
    w.EndObject();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The set is passed by address and so is never null below: an empty one yields just the library's
// name and domain, not all its elements.
std::string libraryChangedPayload(const Model& model, const RecordContext& ctx, const Library& lib,
                                  const std::set<std::string>& elementIds) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    key(w, lib.id);
    writeLibraryEntry(w, model, lib, ctx, &elementIds);
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace lumo::libproc
