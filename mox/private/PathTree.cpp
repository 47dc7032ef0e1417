
/*
 * Keeps a tree of identifiers by absolute path, with lower-cased components as keys, so that
 * lookups ignore case. Adding, removing and looking up split the path into pieces, then walk down
 * from _root one piece at a time. A component is a leaf; a node may have children, and one without
 * an identifier is there to carry what lies beneath it. Adding creates such nodes on the way down,
 * and removing prunes them when nothing else needs them. Listing, dumping and the consistency
 * check recurse over the same records.
 */
#include <OrvexMox/Logging.h>
#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PathTree.h>
#include <OrvexMox/PathUtilities.h>
#include <utility>
#include <vector>

namespace OrvexMox {

namespace {

struct PathPiece {
    std::string name;
    bool last;
};

// The components after the leading delimiter, each lower-cased. A path that ends in "/" has no last
// component; two slashes in a row give an empty one. False when a component is not valid UTF-8.
bool splitAbsolutePath(const std::string& absolutePath, std::vector<PathPiece>& pieces) {
    pieces.clear();
    if (absolutePath.size() <= 1)
        return true;
    // Drops the first character without looking at it, so the caller has to know that it is the
    // delimiter. "/A/b" gives "a" with last false and "b" with last true.
    const std::string text = absolutePath.substr(1);
    size_t start = 0;
    while (start < text.size()) {
        const size_t slash = text.find(kOrvexMoxPathDelimiter, start);
        const size_t end = slash == std::string::npos ? text.size() : slash;
        std::string name = text.substr(start, end - start);
        // On failure pieces may already hold earlier components, so callers must not use them.
        if (!PathUtilities::lowercaseUTF8(name))
            return false;
        pieces.push_back({std::move(name), slash == std::string::npos});
        start = end + 1;
    }
    return true;
}

// The two checks log under the operation that made them (`function`, `line`), in the words that the
// readers of these logs know.
void checkIsNode(const PathTreeRecord& record, const char* function, int line) {
    if (record.type != PathTreeRecordType::Node)
        Detail::logAssertion("record->type == PathTreeRecordType::Node", "Record must be a node.", __FILE__,
                             line, function);
}

bool checkAbsolute(const std::string& absolutePath, const char* function, int line) {
    if (!absolutePath.empty() && absolutePath[0] == kOrvexMoxPathDelimiter)
        return true;
    Detail::logAssertion("!absPath.empty() && absPath[0] == kOrvexMoxPathDelimiter", "Invalid absPath",
                         __FILE__, line, function);
    return false;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Returns false in every case, so that callers can report and leave in one statement.
bool fail(std::shared_ptr<Error>* outError, int32_t code, const std::string& description) {
    setMoxError(outError, code, description, nullptr);
    return false;
}

std::string identifierText(const Optional<std::string>& identifier) {
    return identifier.isValid() && !identifier.value().empty() ? identifier.value() : "[empty]";
}

// indent begins with a line break, so each use of it starts a new line; children get two more
// spaces.
void dumpRecord(const PathTreeRecord& record, const std::string& indent, std::string& out) {
    if (record.type == PathTreeRecordType::Component) {
        out += indent + "component id: " + identifierText(record.identifier);
        return;
    }
    out += indent + "node id: " + identifierText(record.identifier);
    if (!record.children)
        return;
    const std::string childIndent = indent + "  ";
    for (const auto& [name, child] : *record.children) {
        out += childIndent + quoted(name);
        dumpRecord(*child, childIndent, out);
    }
}

void collectPaths(const PathTreeRecord& record, const std::string& path,
                  std::unordered_set<std::string>& paths) {
    if (record.identifier.isValid())
        paths.insert(path);
    if (!record.children)
        return;
    for (const auto& [name, child] : *record.children)
        collectPaths(*child, PathUtilities::appendPathComponent(path, name), paths);
}

// counts holds components, nodes with an identifier and nodes without, in that order. Totals build
// up over the recursion and consistent is only lowered, so the caller starts with zeros and true.
void countRecords(const PathTreeRecord& record, uint64_t counts[3], bool& consistent) {
    const bool hasChildren = record.children && !record.children->empty();
    if (record.type == PathTreeRecordType::Component) {
        ++counts[0];
        if (record.children)
            consistent = false;
    } else {
        ++counts[record.identifier.isValid() ? 1 : 2];
        // A node with neither identifier nor children leads to nothing; removal prunes such nodes.
        if (!hasChildren && !record.identifier.isValid())
            consistent = false;
    }
    if (record.children) {
        for (const auto& entry : *record.children)
            countRecords(*entry.second, counts, consistent);
    }
}

} // namespace

PathTree::PathTree(std::string rootIdentifier)
    : _root(std::make_shared<PathTreeRecord>()) {
    _root->identifier = std::move(rootIdentifier);
}

// The path methods leave the root's identifier alone: "/" splits into no pieces, so adding it
// stores nothing and removing it reports not found.
void PathTree::setRootIdentifier(std::string identifier) {
    _root->identifier = std::move(identifier);
}

// A refused add leaves the tree as it was: once the first missing record is created, the records
// below it are new too, and no later piece can conflict. A dry run stops where creation would
// begin.
bool PathTree::_addItemWithAbsolutePath(bool isComponent, bool dryRun, const std::string& identifier,
                                        const std::string& absolutePath, bool skipValidation,
                                        uint32_t validationFlags, std::shared_ptr<Error>* outError) {
    const std::string invalid = "Path " + quoted(absolutePath) + " is not valid.";
    if (!skipValidation && !PathUtilities::isValidAbsolutePath(absolutePath, validationFlags))
        return fail(outError, kMoxErrorInvalidPath, invalid);
    std::vector<PathPiece> pieces;
    if (!splitAbsolutePath(absolutePath, pieces))
        return fail(outError, kMoxErrorInvalidPath, invalid);

    const std::string exists = "Path " + quoted(absolutePath) + " already exists.";
    PathTreeRecord* record = _root.get();
    for (const auto& [name, last] : pieces) {
        checkIsNode(*record, __func__, __LINE__);
        if (!record->children) {
            if (dryRun)
                return true;
            record->children = std::make_shared<PathTreeRecord::Children>();
        }
        auto found = record->children->find(name);
        if (found == record->children->end()) {
            if (dryRun)
                return true;
            auto created = std::make_shared<PathTreeRecord>();
            // Intermediate records get no identifier: adding "/a/b" to an empty tree gives "a"
            // without one and "b" with it.
            if (last) {
                created->type = isComponent ? PathTreeRecordType::Component : PathTreeRecordType::Node;
                created->identifier = identifier;
            }
            record->children->emplace(name, created);
            record = created.get();
            continue;
        }
        PathTreeRecord& child = *found->second;
        if (!last) {
            if (child.type == PathTreeRecordType::Component)
                return fail(outError, kMoxErrorPathConflictsWithLeaf,
                            "The item " + quoted(name) + " of path " + quoted(absolutePath) +
                                " conflicts with an existing leaf.");
            record = &child;
            continue;
        }
        // Adding again with the same identifier succeeds without a change. A dry run skips this
        // shortcut and reports the path as existing.
        if (!dryRun && child.identifier.isValid() && child.identifier.value() == identifier) {
            MOX_LOG("com.mox.pathTree", MOX_LOG_LEVEL_DEBUG,
                    "Ignoring duplicate path with same id: " << absolutePath);
            return true;
        }
        // What remains free is a node without an identifier. After adding "/a/b", adding node "/a"
        // just fills in the identifier; a component must be a leaf, so it is refused there, with
        // 94 instead of 2.
        const bool leafOrIdentified =
            child.type == PathTreeRecordType::Component || child.identifier.isValid();
        if (isComponent)
            return fail(outError, leafOrIdentified ? 2 : 94, exists);
        if (leafOrIdentified)
            return fail(outError, kMoxErrorPathExists, exists);
        if (!dryRun)
            child.identifier = identifier;
        record = &child;
    }
    return true;
}

bool PathTree::_removeItemWithAbsolutePath(bool isComponent, const std::string& absolutePath,
                                           std::shared_ptr<Error>* outError) {
    const std::string notFound = "Path " + quoted(absolutePath) + " was not found in the path tree.";
    if (!checkAbsolute(absolutePath, __func__, __LINE__))
        return fail(outError, kMoxErrorNotFound, notFound);
    std::vector<PathPiece> pieces;
    if (!splitAbsolutePath(absolutePath, pieces))
        return fail(outError, kMoxErrorNotFound, notFound);

    const auto requested = isComponent ? PathTreeRecordType::Component : PathTreeRecordType::Node;
    // parent and recordName locate record in its parent's map; parent is null while record is the
    // root. pruneFrom and pruneName locate the top of the chain to erase.
    PathTreeRecord* parent = nullptr;
    PathTreeRecord* record = _root.get();
    std::string recordName;
    PathTreeRecord* pruneFrom = nullptr;
    std::string pruneName;
    for (const auto& [name, last] : pieces) {
        checkIsNode(*record, __func__, __LINE__);
        if (!record->children)
            break;
        const auto found = record->children->find(name);
        if (found == record->children->end())
            break;
        PathTreeRecord& child = *found->second;
        // A record of the other type, or a node without an identifier, is not the requested item
        // and counts as not found.
        if (last && (child.type != requested ||
                     (child.type == PathTreeRecordType::Node && !child.identifier.isValid())))
            break;

        // The highest identifier-less single-child node in an unbroken chain above the record goes with it.
        const bool onlyChild = record->children->size() == 1 && !record->identifier.isValid();
        // With "/a/b/c" alone in the tree, removing it reaches a, which sets pruneFrom to the root
        // and pruneName to "a"; b changes nothing, and "a" is erased with all below it. If a also
        // held "x", the chain would start at b, and only b and c would go.
        if (onlyChild && parent != nullptr && pruneFrom == nullptr) {
            pruneFrom = parent;
            pruneName = recordName;
        }
        // A record that branches or has an identifier must stay, so a chain begun above it is
        // dropped. The root is no candidate either.
        if (!onlyChild || parent == nullptr)
            pruneFrom = nullptr;

        if (!last) {
            parent = record;
            recordName = name;
            record = &child;
            continue;
        }
        // The children still need this node, so only its identifier goes. Earlier removals can
        // leave a map that is empty but not null, hence both tests.
        if (child.type == PathTreeRecordType::Node && child.children && !child.children->empty()) {
            child.identifier.reset();
            return true;
        }
        if (pruneFrom == nullptr) {
            pruneFrom = record;
            pruneName = name;
        }
        // This can destroy record and child as well, so neither may be touched afterwards.
        pruneFrom->children->erase(pruneName);
        return true;
    }
    // Also reached by a path that ends in "/", since none of its pieces is marked last.
    return fail(outError, kMoxErrorNotFound, notFound);
}

Optional<std::string> PathTree::getIdentifierForAbsolutePath(const std::string& absolutePath,
                                                             bool* isComponent) const {
    if (isComponent != nullptr)
        *isComponent = false;
    if (!checkAbsolute(absolutePath, __func__, __LINE__))
        return {};
    if (absolutePath.size() == 1)
        return _root->identifier;
    std::vector<PathPiece> pieces;
    if (!splitAbsolutePath(absolutePath, pieces))
        return {};
    const PathTreeRecord* record = _root.get();
    for (const auto& [name, last] : pieces) {
        if (!record->children)
            return {};
        const auto found = record->children->find(name);
        if (found == record->children->end())
            return {};
        record = found->second.get();
        if (last) {
            // A node that only carries descendants gives the same answer as a missing path.
            if (!record->identifier.isValid())
                return {};
            if (isComponent != nullptr)
                *isComponent = record->type == PathTreeRecordType::Component;
            return record->identifier;
        }
    }
    return {};
}

// Adds to the set without clearing it. The paths are built from the lower-cased keys, so their
// case can differ from what was added.
void PathTree::getPaths(std::unordered_set<std::string>* paths) const {
    if (paths != nullptr)
        collectPaths(*_root, "/", *paths);
}

// The counts include the root and are written even when the result is false. A root with an
// identifier and the single component "/a/b" give 1, 1 and 1, as "a" has no identifier.
bool PathTree::checkConsistency(uint64_t* components, uint64_t* nodesWithIdentifier,
                                uint64_t* nodesWithoutIdentifier) const {
    uint64_t counts[3] = {0, 0, 0};
    bool consistent = true;
    countRecords(*_root, counts, consistent);
    if (components != nullptr)
        *components = counts[0];
    if (nodesWithIdentifier != nullptr)
        *nodesWithIdentifier = counts[1];
    if (nodesWithoutIdentifier != nullptr)
        *nodesWithoutIdentifier = counts[2];
    return consistent;
}

std::string PathTree::dump() const {
    std::string text = "\n  ";
    dumpRecord(*_root, "\n  ", text);
    return text;
}

void PathTree::log() const {
    MOX_LOG("mox.path-tree", MOX_LOG_LEVEL_ALWAYS, dump());
}

} // namespace OrvexMox
