/*
 * Writes a change to the model as a JSON journal entry and replays such an entry on a model. The
 * writer looks up the changed ids in the current model, so it must run after the change: what is
 * found is written with its present content, and element ids that are not found are listed as
 * removed. The replay works in a fixed order: deleted libraries, then each library's header,
 * removals and elements, then the types.
 */
#include "Change.h"

#include <algorithm>
#include <utility>

namespace lumo::libproc {

using namespace json;

namespace {

// A missing or mistyped member reads as an empty array, so the replay loops simply do nothing for
// it.
const Value& arrayMember(const Value& object, const char* name) {
    static const Value kEmpty(rapidjson::kArrayType);
    const Value* v = member(object, name);
    return v && v->IsArray() ? *v : kEmpty;
}

void writeLibraryChange(Writer& w, const Library& lib, const std::set<std::string>* elementIds,
                        const RecordContext& ctx) {
    // The index comes first in the pair, so sorting restores library order from the alphabetical
    // order of the ids. If the library holds "c" at 0 and "a" at 1, the ids a, b, c give "c", "a"
    // here and "b" as removed.
    std::vector<std::pair<size_t, const Element*>> kept;
    std::vector<const std::string*> removed;
    if (elementIds) {
        for (auto& id : *elementIds) {
            if (const Element* e = lib.element(id))
                kept.emplace_back(static_cast<size_t>(e - lib.elements.data()), e);
            else
                removed.push_back(&id);
        }
    }
    // New elements are appended, so a replay appends them in the order the library holds them.
    std::sort(kept.begin(), kept.end());
    w.StartObject();
    key(w, "library");
    writeLibrary(w, lib, ctx, false);
    key(w, "elements");
    w.StartArray();
    for (auto& [index, e] : kept)
        writeElement(w, lib, *e, ctx);
    w.EndArray();
    key(w, "removedElements");
    w.StartArray();
    for (const std::string* id : removed)
        string(w, *id);
    w.EndArray();
    w.EndObject();
}

} // namespace

std::string changeEntry(const Model& model, const Change& change, const RecordContext& ctx, bool withTypes) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    key(w, "libraries");
    w.StartArray();
    for (auto& id : change.libraries) {
        // A listed library that the model does not hold gets no record; its deletion is conveyed
        // by deletedLibraries.
        const Library* lib = model.library(id);
        if (!lib)
            continue;
        // Without listed elements just the header matters, and both element arrays are written
        // empty.
        auto elements = change.elements.find(id);
        writeLibraryChange(w, *lib, elements == change.elements.end() ? nullptr : &elements->second, ctx);
    }
    w.EndArray();
    key(w, "deletedLibraries");
    writeStrings(w, change.deletedLibraries);
    if (withTypes) {
        key(w, "elementTypes");
        writeStrings(w, model.elementTypes);
    }
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

void applyChangeEntry(Model& model, const Value& entry) {
    // Deletions come first, so a library that is both deleted and listed is created anew instead
    // of vanishing.
    for (auto& id : arrayMember(entry, "deletedLibraries").GetArray())
        if (id.IsString())
            std::erase_if(model.libraries, [&](const Library& l) { return l.id == id.GetString(); });
    for (auto& item : arrayMember(entry, "libraries").GetArray()) {
        const Value* header = member(item, "library");
        if (!header || !header->IsObject())
            continue;
        Library changed = libraryFromState(*header);
        Library* lib = model.library(changed.id);
        if (lib) {
            // The header carries no elements, so the known ones move over before the assignment
            // replaces the library; its place in the model stays the same.
            changed.elements = std::move(lib->elements);
            *lib = std::move(changed);
        } else {
            model.libraries.push_back(std::move(changed));
            // Taken after the insertion, which may move all libraries in memory.
            lib = &model.libraries.back();
        }
        for (auto& id : arrayMember(item, "removedElements").GetArray())
            if (id.IsString())
                std::erase_if(lib->elements, [&](const Element& e) { return e.id == id.GetString(); });
        for (auto& record : arrayMember(item, "elements").GetArray()) {
            Element e = elementFromState(record);
            // A known element is replaced where it stands and an unknown one is appended, which
            // together with the writer's sorting reproduces the order.
            if (Element* known = lib->element(e.id))
                *known = std::move(e);
            else
                lib->elements.push_back(std::move(e));
        }
    }
    if (const Value* types = member(entry, "elementTypes"); types && types->IsArray()) {
        // The types are replaced as a whole; an entry without them leaves the model's list alone.
        model.elementTypes.clear();
        for (auto& t : types->GetArray())
            if (t.IsString())
                model.elementTypes.emplace_back(t.GetString(), t.GetStringLength());
    }
}

} // namespace lumo::libproc
