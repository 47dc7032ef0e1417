// Elements, groups and representations of one library, and the content files behind them.
#include "Platform.h"
#include "RequestFields.h"
#include "Service.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace lumo::libproc {

using namespace json;
namespace fs = std::filesystem;

namespace {

// Store::update catches the ServiceError thrown here, but it commits whatever the Change already
// names and does not undo edits of the model. Callers therefore refuse before they first touch the
// model.
[[noreturn]] void refuse(int status, std::string message) {
    throw ServiceError{status, std::move(message)};
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes of non-ASCII UTF-8 text can be where char is signed.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Purely lexical, so callers pass paths that are already canonical. With folder /data, /data/a
// gives "a" and is inside, /data itself gives "." and counts as inside, /data2 gives "../data2"
// and is outside. Paths with different roots give an empty result, also outside.
bool isInside(const fs::path& path, const fs::path& folder) {
    auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// Searches depth first, so nested children are found as well. The pointer leads into the vectors
// passed in and holds only until one of them is changed.
Representation* findRepresentation(std::vector<Representation>& reps, const std::string& id) {
    for (auto& r : reps) {
        if (r.id == id)
            return &r;
        if (Representation* child = findRepresentation(r.children, id))
            return child;
    }
    return nullptr;
}

// Only lists the paths, children's files included. What ends up in Change::filesToRemove is
// deleted by Store::commit after the change has been recorded, so a failed write does not cost the
// files.
void collectContent(const std::vector<Representation>& reps, const fs::path& folder,
                    std::vector<fs::path>& out) {
    for (auto& r : reps) {
        if (!r.contentFile.empty())
            out.push_back(folder / fs::u8path(r.contentFile));
        collectContent(r.children, folder, out);
    }
}

// One wrong item refuses the whole array. Strings are built with their length, so an embedded null
// character does not cut them short.
std::vector<std::string> stringArray(const Value& v, const char* what) {
    if (!v.IsArray())
        refuse(400, std::string(what) + " must be an array of strings");
    std::vector<std::string> items;
    for (auto& item : v.GetArray()) {
        if (!item.IsString())
            refuse(400, std::string(what) + " must be an array of strings");
        items.emplace_back(item.GetString(), item.GetStringLength());
    }
    return items;
}

// Content files made while an operation runs; removed again when it is refused.
struct NewFiles {
    std::vector<fs::path> files;
    bool kept = false;
    // This often runs while a refusal is unwinding the stack, so removal uses the error_code
    // overload: a file that cannot be deleted must not throw from a destructor.
    ~NewFiles() {
        std::error_code ec;
        if (!kept)
            for (auto& f : files)
                fs::remove(f, ec);
    }
};

// Lets takeContent and copyContentFile report new files without an extra parameter. It is per
// thread, so operations on different threads do not mix their lists; while it is null, new files
// are not tracked.
thread_local NewFiles* tNewFiles = nullptr;

// Must exist before the first file is copied, and keep() belongs after the last point that can
// refuse. The destructor first restores the previous scope, then its member NewFiles deletes the
// files unless they were kept.
struct NewFilesScope {
    NewFiles files;
    NewFiles* previous = tNewFiles;
    NewFilesScope() { tNewFiles = &files; }
    ~NewFilesScope() { tNewFiles = previous; }
    void keep() { files.kept = true; }
};

// The new name is the new id plus everything from the first dot: "ab.png" copied for id "cd"
// becomes "cd.png", and a name without a dot becomes just "cd". A failed copy throws, which
// Store::update turns into a 500.
std::string copyContentFile(const fs::path& folder, const std::string& file, const std::string& newId) {
    auto dot = file.find('.');
    std::string name = newId + (dot == std::string::npos ? "" : file.substr(dot));
    fs::copy_file(folder / fs::u8path(file), folder / fs::u8path(name), fs::copy_options::overwrite_existing);
    if (tNewFiles)
        tNewFiles->files.push_back(folder / fs::u8path(name));
    return name;
}

// The id is renewed first because the file name is built from it. Each copy gets files of its own,
// so deleting one element later does not take the content of the other.
void renew(Representation& r, const fs::path& folder) {
    r.id = randomId();
    if (!r.contentFile.empty())
        r.contentFile = copyContentFile(folder, r.contentFile, r.id);
    for (auto& child : r.children)
        renew(child, folder);
}

} // namespace

std::string Service::pathAnswer(const fs::path& path) {
    return objectWith("path", [&](Writer& w) { string(w, toWirePath(path)); });
}

CustomData Service::customDataIn(const Value& object) {
    const Value* data = member(object, "custom_data");
    if (data && !data->IsObject())
        refuse(400, "custom_data must be an object");
    return data ? customDataOf(*data) : CustomData{};
}

// Copies the file into the content folder under the representation's id and sets length to the
// size of the copy. The source is not touched here, even for a move; the returned name is relative
// to the content folder.
std::string Service::takeContent(Change& change, const std::string& repId, const std::string& sourcePath,
                                 bool move, uint64_t& length) {
    std::string text = sourcePath;
#ifdef _WIN32
    // "file:///D:/x" reaches us as "/D:/x".
    if (text.size() > 3 && text[0] == '/' && std::isalpha(static_cast<unsigned char>(text[1])) &&
        text[2] == ':')
        text.erase(0, 1);
#endif
    fs::path source = fs::u8path(text);
    std::error_code ec;
    if (!source.is_absolute())
        refuse(400, "a representation's file must be given by an absolute path");
    // Links and ".." are resolved before the folder check below, so a link that points into the
    // data folder is judged by its target and not by where it lies.
    source = fs::weakly_canonical(source, ec);
    if (ec || !fs::is_regular_file(source, ec))
        refuse(400, "the representation's file cannot be read");
    // Files of the store itself are never taken (a move would destroy them), except what a client
    // put into a library's temporary folder.
    fs::path data = fs::weakly_canonical(fs::absolute(settings_.dataFolder), ec);
    if (isInside(source, data) && !isInside(source, data / "temp"))
        refuse(400, "the representation's file lies in the service's own folder");
    // The extension includes its dot, so the limit of 17 allows 16 characters after it, and the
    // check skips the dot. ".JPG" is kept and lowered to ".jpg"; ".a-b" is dropped, and the file
    // is then named by the id alone.
    std::string ext = toWirePath(source.extension());
    if (ext.size() > 17 || !std::all_of(ext.begin() + (ext.empty() ? 0 : 1), ext.end(),
                                        [](unsigned char c) { return std::isalnum(c); }))
        ext.clear();
    std::string name = repId + lower(ext);
    fs::path target = store_.contentFolder() / fs::u8path(name);
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
        refuse(400, "the representation's file cannot be copied");
    if (tNewFiles)
        tNewFiles->files.push_back(target);
    length = fs::file_size(target, ec);
    // A move is a copy plus a deferred deletion: Store::commit removes the source once the change
    // has been recorded.
    if (move)
        change.filesToRemove.push_back(source);
    return name;
}

// Builds the representation and, through recursion, its children, copying their files on the way.
// Callers hold a NewFilesScope, so that a refusal further on removes the files already copied.
Representation Service::newRepresentation(Change& change, const Value& v, bool child) {
    if (!v.IsObject())
        refuse(400, "a representation must be an object");
    Representation r;
    r.id = randomId();
    r.type = field::string(v, "type");
    if (r.type.empty())
        refuse(400, "a representation needs a type");
    // Nested representations are "child" whatever the request says; their own relationship field
    // is not read.
    if (child) {
        r.relationship = "child";
    } else {
        // Stored in lower case because renditionPath compares with lower-case names. "Primary" is
        // accepted and kept as "primary"; a missing field means "primary".
        r.relationship = lower(field::string(v, "relationship", "primary"));
        if (r.relationship != "primary" && r.relationship != "rendition" && r.relationship != "alternate")
            refuse(400, "invalid relationship: " + r.relationship);
    }
    r.width = field::integer(v, "width");
    r.height = field::integer(v, "height");
    r.isFullSize = field::boolean(v, "is_full_size");
    r.customData = customDataIn(v);
    if (const Value* children = field::array(v, "children")) {
        for (auto& c : children->GetArray())
            r.children.push_back(newRepresentation(change, c, true));
    }
    if (const Value* source = field::object(v, "source")) {
        std::string path = field::string(*source, "path");
        const bool move = field::boolean(*source, "moveFile");
        const std::string url = field::string(*source, "url");
        const bool link = field::boolean(*source, "createLink");
        // A path wins over a url: when both are given, the file is copied and the url and
        // createLink are ignored.
        if (!path.empty()) {
            r.contentFile = takeContent(change, r.id, path, move, r.contentLength);
        } else {
            r.url = url;
            r.isExternalLink = link;
        }
    }
    return r;
}

// The element is built completely in a local variable and joins the library only after every check
// has passed.
std::string Service::createElement(Model& model, Change& change, Library& lib, const Value& body) {
    NewFilesScope files;
    Element e;
    e.id = randomId();
    e.name = field::string(body, "name");
    e.type = field::string(body, "type");
    if (e.name.empty() || e.type.empty())
        refuse(400, "an element needs a name and a type");
    if (const Value* tags = member(body, "tags"))
        e.tags = stringArray(*tags, "tags");
    e.customData = customDataIn(body);
    if (const Value* reps = member(body, "representations")) {
        if (!reps->IsArray())
            refuse(400, "representations must be an array");
        for (auto& r : reps->GetArray())
            e.representations.push_back(newRepresentation(change, r, false));
    }
    e.created = store_.stamp();
    model.elementTypeIndex(e.type);
    // e is moved from here, so the lines below go through lib.elements.back(). The insertion may
    // also reallocate the vector, which ends earlier pointers to its elements.
    lib.elements.push_back(std::move(e));
    files.keep();
    touch(lib, lib.elements.back(), change);
    return elementText(lib, lib.elements.back());
}

std::string Service::copyElements(Model& model, Change& change, Library& target, const Value& source,
                                  bool move) {
    std::string sourceId = field::string(source, "id");
    Library* from = isValidId(sourceId) ? model.library(sourceId) : nullptr;
    if (!from)
        refuse(400, "no such source library");
    const Value* list = member(source, "elements");
    if (!list)
        refuse(400, "no elements to copy");
    auto ids = stringArray(*list, "elements");
    // Every id is looked up before the first element is copied or moved, so one unknown id leaves
    // both libraries as they were.
    for (auto& id : ids)
        if (!from->element(id))
            refuse(400, "no such element: " + id);
    // Only a move is refused here, as it would take elements out of the public library; copying
    // from it is allowed.
    if (move && from->ownership == "public")
        refuse(400, "the source library is read-only");
    NewFilesScope files;
    std::vector<std::string> made;
    for (auto& id : ids) {
        // Moving within one library changes nothing, but the element still appears in the answer.
        if (move && from == &target) {
            made.push_back(id);
            continue;
        }
        // Taken by value, because source and target can be the same library and push_back could
        // then move the original away.
        Element copy = *from->element(id);
        // Group ids are looked up within one library, so memberships do not travel along. A copy
        // within the same library starts without groups too.
        copy.groups.clear();
        if (move) {
            // The content files are not queued for removal: all libraries share one content
            // folder, and the moved element goes on using the same files.
            from->elements.erase(std::find_if(from->elements.begin(), from->elements.end(),
                                              [&](const Element& e) { return e.id == id; }));
            change.elements[from->id].insert(id);
            // A moved element keeps its id, unless the target already has an element with that id.
            if (target.element(copy.id))
                copy.id = randomId();
        } else {
            copy.id = randomId();
            copy.created = store_.stamp();
            for (auto& r : copy.representations)
                renew(r, store_.contentFolder());
        }
        target.elements.push_back(std::move(copy));
        touch(target, target.elements.back(), change);
        // Ids are collected rather than pointers, since later insertions may reallocate
        // target.elements. The answer looks the elements up again at the end.
        made.push_back(target.elements.back().id);
    }
    files.keep();
    if (move && from != &target)
        touch(*from, change);
    return objectWith("elements", [&](Writer& w) {
        w.StartArray();
        for (auto& id : made)
            writeElement(w, target, *target.element(id), store_.records());
        w.EndArray();
    });
}

std::string Service::updateElement(Change& change, Library& lib, Element& e, const Value& body) {
    // Everything is read and checked first, so that a refused request changes nothing.
    NewFilesScope files;
    const Value* name = member(body, "name");
    if (name && !name->IsString())
        refuse(400, "name must be a string");
    const Value* data = member(body, "custom_data");
    if (data && !data->IsObject())
        refuse(400, "custom_data must be an object");
    // The optional tells a missing field from an empty one: without "tags" the element keeps its
    // tags, while an empty array clears them.
    std::optional<std::vector<std::string>> tags;
    if (const Value* t = member(body, "tags"))
        tags = stringArray(*t, "tags");
    std::map<std::string, std::vector<GroupEntry>> groups;
    if (const Value* g = member(body, "groups")) {
        if (!g->IsObject())
            refuse(400, "groups must be an object of classifiers");
        for (auto& byClassifier : g->GetObject()) {
            std::string classifier(byClassifier.name.GetString(), byClassifier.name.GetStringLength());
            // The entry is made even for an empty array. {"x": []} thus takes the element out of
            // all groups of classifier x, while classifiers the request does not name keep theirs.
            auto& entries = groups[classifier];
            if (!byClassifier.value.IsArray())
                refuse(400, "the groups of a classifier must be an array");
            for (auto& entry : byClassifier.value.GetArray()) {
                std::string id = field::string(entry, "id");
                if (!lib.group(id))
                    refuse(400, "no such group: " + id);
                entries.push_back({id, classifier, field::string(entry, "order")});
            }
        }
    }
    std::optional<std::vector<Representation>> reps;
    // Files of dropped representations wait here, apart from change, until all checks have passed.
    std::vector<fs::path> dropped;
    if (const Value* r = member(body, "representations")) {
        if (!r->IsArray())
            refuse(400, "representations must be an array");
        reps.emplace();
        std::set<std::string> kept;
        for (auto& item : r->GetArray()) {
            // An item with an id and no type refers to an existing top-level representation, which
            // is kept unchanged; anything else is read as a new one. The order of the array
            // becomes the new order.
            if (item.IsObject() && member(item, "id") && !member(item, "type")) {
                std::string id = field::string(item, "id");
                auto it = std::find_if(e.representations.begin(), e.representations.end(),
                                       [&](const Representation& x) { return x.id == id; });
                // The insertion fails for an id named twice, so a repeated reference is refused
                // like an unknown one.
                if (it == e.representations.end() || !kept.insert(id).second)
                    refuse(400, "no such representation: " + id);
                reps->push_back(*it);
            } else {
                reps->push_back(newRepresentation(change, item, false));
            }
        }
        std::vector<Representation> gone;
        for (auto& old : e.representations)
            if (!kept.count(old.id))
                gone.push_back(old);
        collectContent(gone, store_.contentFolder(), dropped);
    }

    if (name) {
        e.name.assign(name->GetString(), name->GetStringLength());
        e.isAutoNamed = false;
    }
    if (data)
        mergeCustomData(e.customData, *data);
    if (tags)
        e.tags = std::move(*tags);
    for (auto& [classifier, entries] : groups) {
        std::erase_if(e.groups,
                      [&wanted = classifier](const GroupEntry& g) { return g.classifier == wanted; });
        e.groups.insert(e.groups.end(), entries.begin(), entries.end());
    }
    if (reps) {
        e.representations = std::move(*reps);
        change.filesToRemove.insert(change.filesToRemove.end(), dropped.begin(), dropped.end());
    }
    files.keep();
    touch(lib, e, change);
    return elementText(lib, e);
}

// The id must name an element of lib, as the search result is used unchecked. It is taken by
// value, so it outlives the erase even when a caller passes the element's own id.
std::string Service::deleteElement(Change& change, Library& lib, std::string id) {
    auto it =
        std::find_if(lib.elements.begin(), lib.elements.end(), [&](const Element& e) { return e.id == id; });
    collectContent(it->representations, store_.contentFolder(), change.filesToRemove);
    lib.elements.erase(it);
    change.elements[lib.id].insert(id);
    touch(lib, change);
    return "{}";
}

std::string Service::createGroup(Change& change, Library& lib, const Value& body) {
    Group g;
    g.id = randomId();
    g.name = field::string(body, "name");
    g.order = field::string(body, "order");
    // A missing classifier and an empty one both end up as "$default".
    g.classifier = field::string(body, "classifier", "$default");
    if (g.classifier.empty())
        g.classifier = "$default";
    // As in an update, a null parent is no parent.
    if (const Value* parent = member(body, "parent_id"); parent && !parent->IsNull())
        g.parentId = field::string(body, "parent_id");
    if (!g.parentId.empty() && !lib.group(g.parentId))
        refuse(400, "no such parent group: " + g.parentId);
    g.created = g.modified = store_.stamp();
    lib.groups.push_back(std::move(g));
    touch(lib, change);
    return groupText(lib.groups.back());
}

std::string Service::updateGroup(Change& change, Library& lib, Group& g, const Value& body) {
    const Value* name = member(body, "name");
    const Value* order = member(body, "order");
    const Value* parent = member(body, "parent_id");
    if ((name && !name->IsString()) || (order && !order->IsString()) ||
        (parent && !parent->IsString() && !parent->IsNull()))
        refuse(400, "name, order and parent_id must be strings");
    // Null and an empty string both mean top level. Whether that is applied depends on the field
    // being present at all; without it the group keeps its parent.
    std::string parentId = parent && parent->IsString() ? parent->GetString() : "";
    if (!parentId.empty()) {
        // A group cannot become its own ancestor.
        for (Group* p = lib.group(parentId); p; p = p->parentId.empty() ? nullptr : lib.group(p->parentId))
            if (p->id == g.id)
                refuse(400, "a group cannot be moved into itself");
        if (!lib.group(parentId))
            refuse(400, "no such parent group: " + parentId);
    }
    if (name)
        g.name = name->GetString();
    if (order)
        g.order = order->GetString();
    if (parent)
        g.parentId = parentId;
    g.modified = store_.stamp();
    touch(lib, change);
    return groupText(g);
}

std::string Service::deleteGroup(Change& change, Library& lib, const std::string& id, bool withContents) {
    std::set<std::string> doomed{id};
    if (withContents) {
        // Repeats until a pass adds nothing, since a child may stand before its parent in the
        // list. For C (in B), B (in A), A and deleting A, the first pass adds B, the second C, and
        // the third ends the loop.
        for (bool grew = true; grew;) {
            grew = false;
            for (auto& g : lib.groups)
                if (!g.parentId.empty() && doomed.count(g.parentId) && doomed.insert(g.id).second)
                    grew = true;
        }
        // One doomed group is enough to delete an element, even if it is in other groups too. The
        // predicate also records files and ids, which works because erase_if calls it exactly once
        // per element.
        std::erase_if(lib.elements, [&](const Element& e) {
            bool inside =
                std::any_of(e.groups.begin(), e.groups.end(), [&](auto& g) { return doomed.count(g.id); });
            if (inside) {
                collectContent(e.representations, store_.contentFolder(), change.filesToRemove);
                change.elements[lib.id].insert(e.id);
            }
            return inside;
        });
    } else {
        // Without its contents the group's children move up to its parent.
        std::string parentId = lib.group(id)->parentId;
        for (auto& g : lib.groups)
            if (g.parentId == id)
                g.parentId = parentId;
    }
    std::erase_if(lib.groups, [&](const Group& g) { return doomed.count(g.id); });
    // Matters when the contents are kept: the elements stay and lose only their entries for the
    // deleted group. With contents, the elements concerned are already gone.
    for (auto& e : lib.elements)
        if (std::erase_if(e.groups, [&](const GroupEntry& g) { return doomed.count(g.id); }) > 0)
            touch(lib, e, change);
    touch(lib, change);
    return "{}";
}

// Children can be asked for as well, as the search goes through all levels. A representation that
// has only a url is answered with 404. The path is absolute, because the store makes its content
// folder absolute.
std::string Service::contentPath(Library& lib, Element& e, const std::string& repId) {
    Representation* r = isValidId(repId) ? findRepresentation(e.representations, repId) : nullptr;
    if (!r)
        refuse(404, "no such representation");
    if (r->contentFile.empty())
        refuse(404, "the representation has no local content");
    return pathAnswer(store_.records().contentFolder / fs::u8path(r->contentFile));
}

std::string Service::renditionPath(Library& lib, Element& e, const std::string& size) {
    // The size is checked for its form only and has no influence on which file is chosen.
    if (size != "full" && !isShortNumber(size))
        refuse(404, "no such rendition size");
    // The service makes no renditions of its own: an image rendition, or else an image primary,
    // serves every size.
    const Representation* chosen = nullptr;
    // The outer loop sets the preference: the first fitting rendition wins, and a primary is
    // considered only if there is none. Alternates and nested children are not looked at.
    for (const char* relationship : {"rendition", "primary"}) {
        for (auto& r : e.representations)
            if (!chosen && r.relationship == relationship && !r.contentFile.empty() &&
                r.type.rfind("image/", 0) == 0)
                chosen = &r;
    }
    if (!chosen)
        refuse(404, "the element has no representation to make a rendition of");
    return pathAnswer(store_.records().contentFolder / fs::u8path(chosen->contentFile));
}

} // namespace lumo::libproc
