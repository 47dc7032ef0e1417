/*
 * Turns the model into JSON and back. The write functions nest from library to group, element and
 * representation, and serve both the answers and the state file; RecordContext::forState selects
 * the few members that differ. The read functions take the state form and rebuild the same
 * structures. Member names have to agree on both sides: one changed only in a writer is lost when
 * the state is next loaded.
 */
#include "Records.h"

#include "Platform.h"

#include <stdexcept>

namespace lumo::libproc {

using namespace json;

// The ids are inserted as they are, without escaping: library "L1" and element "E1" make a
// reference ending in "L1;node=E1".
std::string elementReference(const std::string& domain, const std::string& libraryId,
                             const std::string& elementId) {
    std::string ref = "cloud-asset://";
    return ref.append(domain)
        .append("/assets/orvex-libraries/")
        .append(libraryId)
        .append(";node=")
        .append(elementId);
}

void writeGroup(Writer& w, const Group& g) {
    w.StartObject();
    member(w, "id", g.id);
    member(w, "name", g.name);
    member(w, "order", g.order);
    member(w, "classifier", g.classifier);
    key(w, "created_date");
    w.Int64(g.created);
    key(w, "modified_date");
    w.Int64(g.modified);
    member(w, "parent_id", g.parentId);
    w.EndObject();
}

// Calls itself for the children, so a representation tree of any depth is written with the same
// context.
void writeRepresentation(Writer& w, const Representation& r, const RecordContext& ctx) {
    w.StartObject();
    member(w, "id", r.id);
    member(w, "type", r.type);
    member(w, "relationship", r.relationship);
    key(w, "is_full_size");
    w.Bool(r.isFullSize);
    key(w, "width");
    w.Int64(r.width);
    key(w, "height");
    w.Int64(r.height);
    key(w, "content_length");
    w.Uint64(r.contentLength);
    member(w, "content_hash", r.contentHash);
    member(w, "url", r.url);
    key(w, "is_external_link");
    w.Bool(r.isExternalLink);
    // The state keeps the name relative to the content folder, so that the folder can move between
    // runs; answers carry the full path instead. Only the relative form is read back by
    // representationFromState(). Without content neither member is written.
    if (!r.contentFile.empty()) {
        if (ctx.forState)
            member(w, "content_file", r.contentFile);
        else
            member(w, "path", toWirePath(ctx.contentFolder / std::filesystem::u8path(r.contentFile)));
    }
    key(w, "custom_data");
    writeCustomData(w, r.customData);
    key(w, "children");
    w.StartArray();
    for (auto& child : r.children)
        writeRepresentation(w, child, ctx);
    w.EndArray();
    w.EndObject();
}

// The library is needed only for its id, which goes into the element's reference.
void writeElement(Writer& w, const Library& lib, const Element& e, const RecordContext& ctx) {
    w.StartObject();
    member(w, "id", e.id);
    member(w, "name", e.name);
    key(w, "is_auto_named");
    w.Bool(e.isAutoNamed);
    member(w, "type", e.type);
    key(w, "created_date");
    w.Int64(e.created);
    key(w, "modified_date");
    w.Int64(e.modified);
    // Computed from the ids and the domain at each write and not read back, so a changed domain
    // takes effect without touching the state.
    member(w, "element_ref", elementReference(ctx.domain, lib.id, e.id));
    key(w, "tags");
    writeStrings(w, e.tags);
    key(w, "groups");
    w.StartArray();
    for (auto& g : e.groups) {
        w.StartObject();
        member(w, "id", g.id);
        member(w, "classifier", g.classifier);
        member(w, "order", g.order);
        w.EndObject();
    }
    w.EndArray();
    key(w, "representations");
    w.StartArray();
    for (auto& r : e.representations)
        writeRepresentation(w, r, ctx);
    w.EndArray();
    key(w, "custom_data");
    writeCustomData(w, e.customData);
    w.EndObject();
}

// Without elements the "elements" member is left out altogether, not written as an empty array, so
// a reader can tell "not included" from "has none".
void writeLibrary(Writer& w, const Library& lib, const RecordContext& ctx, bool withElements) {
    w.StartObject();
    member(w, "id", lib.id);
    member(w, "name", lib.name);
    key(w, "created_date");
    w.Int64(lib.created);
    key(w, "modified_date");
    w.Int64(lib.modified);
    // Derived from the revision (7 gives "r7"). The reader ignores it and restores the revision,
    // from which the same etag follows.
    member(w, "etag", lib.etag());
    member(w, "ownership", lib.ownership);
    key(w, "collaboration");
    w.StartObject();
    member(w, "role", lib.role);
    w.EndObject();
    member(w, "team_id", "");
    key(w, "custom_data");
    writeCustomData(w, lib.customData);
    // Without this member a reloaded library would start again at revision 1 and could repeat
    // etags already given out.
    if (ctx.forState) {
        key(w, "revision");
        w.Uint64(lib.revision);
    }
    key(w, "groups");
    w.StartArray();
    for (auto& g : lib.groups)
        writeGroup(w, g);
    w.EndArray();
    if (withElements) {
        key(w, "elements");
        w.StartArray();
        for (auto& e : lib.elements)
            writeElement(w, lib, e, ctx);
        w.EndArray();
    }
    w.EndObject();
}

std::string stateText(const Model& model, const RecordContext& ctx, std::string_view journal) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    key(w, "format");
    // modelFromState() refuses any other number, so both places have to change together.
    w.Int(1);
    if (!journal.empty())
        member(w, "journal", journal);
    key(w, "elementTypes");
    // Written in list order, because the position of a type is its index in the lookup file.
    writeStrings(w, model.elementTypes);
    key(w, "libraries");
    w.StartArray();
    for (auto& lib : model.libraries)
        writeLibrary(w, lib, ctx, true);
    w.EndArray();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

namespace {

// Makes optional arrays easy to loop over: a missing member or one that is not an array reads as
// empty. The reference points into `object` or to the shared empty array, so it must not outlive
// `object`.
const Value& array(const Value& object, const char* key) {
    static const Value kEmpty(rapidjson::kArrayType);
    const Value* v = member(object, key);
    return v && v->IsArray() ? *v : kEmpty;
}

// A record without the member gets an empty map.
CustomData customDataMember(const Value& object) {
    const Value* v = member(object, "custom_data");
    return v ? customDataOf(*v) : CustomData{};
}

Representation representationFromState(const Value& v) {
    Representation r;
    r.id = getString(v, "id");
    r.type = getString(v, "type");
    r.relationship = getString(v, "relationship");
    r.isFullSize = getBool(v, "is_full_size");
    r.width = getInt(v, "width");
    r.height = getInt(v, "height");
    // Read as unsigned 64-bit, to match Uint64() in the writer; a missing, negative or fractional
    // length becomes 0.
    const Value* length = member(v, "content_length");
    r.contentLength = length && length->IsUint64() ? length->GetUint64() : 0;
    r.contentHash = getString(v, "content_hash");
    r.url = getString(v, "url");
    r.isExternalLink = getBool(v, "is_external_link");
    r.contentFile = getString(v, "content_file");
    r.customData = customDataMember(v);
    for (auto& child : array(v, "children").GetArray())
        r.children.push_back(representationFromState(child));
    return r;
}

} // namespace

// Inverse of writeElement() for the state form. Tags that are not strings are skipped, and missing
// arrays leave the lists empty.
Element elementFromState(const Value& e) {
    Element element;
    element.id = getString(e, "id");
    element.name = getString(e, "name");
    element.type = getString(e, "type");
    element.isAutoNamed = getBool(e, "is_auto_named");
    element.created = getInt(e, "created_date");
    element.modified = getInt(e, "modified_date");
    for (auto& t : array(e, "tags").GetArray())
        if (t.IsString())
            element.tags.emplace_back(t.GetString(), t.GetStringLength());
    // The braces fill GroupEntry by position, so this order must follow its fields: id,
    // classifier, order.
    for (auto& g : array(e, "groups").GetArray())
        element.groups.push_back({getString(g, "id"), getString(g, "classifier"), getString(g, "order")});
    for (auto& r : array(e, "representations").GetArray())
        element.representations.push_back(representationFromState(r));
    element.customData = customDataMember(e);
    return element;
}

// Inverse of writeLibrary() for the state form. Most missing members fall back to defaults; only a
// missing or empty id is refused, since a library without one could not be looked up.
Library libraryFromState(const Value& l) {
    Library lib;
    lib.id = getString(l, "id");
    if (lib.id.empty())
        throw std::runtime_error("the state file holds a library without id");
    lib.name = getString(l, "name");
    lib.created = getInt(l, "created_date");
    lib.modified = getInt(l, "modified_date");
    const Value* revision = member(l, "revision");
    // The fallback 1 is the revision a new library starts with.
    lib.revision = revision && revision->IsUint64() ? revision->GetUint64() : 1;
    lib.ownership = getString(l, "ownership", "private");
    // The role lies one level deeper than the other members, as writeLibrary() nests it in
    // "collaboration".
    if (const Value* collaboration = member(l, "collaboration"))
        lib.role = getString(*collaboration, "role");
    lib.customData = customDataMember(l);
    for (auto& g : array(l, "groups").GetArray()) {
        Group group;
        group.id = getString(g, "id");
        group.name = getString(g, "name");
        group.order = getString(g, "order");
        group.classifier = getString(g, "classifier", "$default");
        group.parentId = getString(g, "parent_id");
        group.created = getInt(g, "created_date");
        group.modified = getInt(g, "modified_date");
        lib.groups.push_back(std::move(group));
    }
    const Value& elements = array(l, "elements");
    // One allocation for the whole list, so that elements are not moved again and again while a
    // large library loads.
    lib.elements.reserve(elements.Size());
    for (auto& e : elements.GetArray())
        lib.elements.push_back(elementFromState(e));
    return lib;
}

// Everything is copied into the model, so neither `text` nor the parsed document is needed
// afterwards. One bad library makes the whole load throw; no partial model is returned.
Model modelFromState(std::string_view text, std::string* journal) {
    rapidjson::Document doc;
    if (!parse(text, doc) || !doc.IsObject() || getInt(doc, "format") != 1)
        throw std::runtime_error("the state file is not readable");
    Model model;
    for (auto& t : array(doc, "elementTypes").GetArray())
        if (t.IsString())
            model.elementTypes.emplace_back(t.GetString(), t.GetStringLength());
    for (auto& l : array(doc, "libraries").GetArray())
        model.libraries.push_back(libraryFromState(l));
    // `journal` is written only after everything has been read, so it keeps its old value when the
    // load throws.
    if (journal)
        *journal = getString(doc, "journal");
    return model;
}

} // namespace lumo::libproc
