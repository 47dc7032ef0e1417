#pragma once

// An in-memory tree that maps absolute, slash-separated paths to identifiers. Nodes are folder-like and
// may carry an identifier; components are leaves and always carry one. Components of paths are compared
// without regard to letter case. A tree has no lock: one thread uses it at a time.

#include <OrvexMox/Error.h>
#include <OrvexMox/Optional.h>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace OrvexMox {

constexpr char kOrvexMoxPathDelimiter = '/';

enum class PathTreeRecordType : uint32_t { Node = 0, Component = 1 };

struct PathTreeRecord {
    using Children = std::unordered_map<std::string, std::shared_ptr<PathTreeRecord>>;

    PathTreeRecordType type = PathTreeRecordType::Node;
    Optional<std::string> identifier;
    std::shared_ptr<Children> children; // null until the first child is added; keys are lower-cased
};

class PathTree {
public:
    explicit PathTree(std::string rootIdentifier);

    // MoxError codes: 1 invalid path, 2 the path already exists, 3 not in the tree, 94 a conflict with a
    // leaf or with an intermediate node.
    bool addComponent(const std::string& identifier, const std::string& absolutePath, bool skipValidation,
                      uint32_t validationFlags, std::shared_ptr<Error>* outError) {
        return _addItemWithAbsolutePath(true, false, identifier, absolutePath, skipValidation,
                                        validationFlags, outError);
    }
    bool addNode(const std::string& identifier, const std::string& absolutePath, bool skipValidation,
                 std::shared_ptr<Error>* outError) {
        return _addItemWithAbsolutePath(false, false, identifier, absolutePath, skipValidation, 0, outError);
    }
    bool canAddComponent(const std::string& absolutePath, std::shared_ptr<Error>* outError) {
        return _addItemWithAbsolutePath(true, true, "", absolutePath, false, 0, outError);
    }
    bool canAddNode(const std::string& absolutePath, std::shared_ptr<Error>* outError) {
        return _addItemWithAbsolutePath(false, true, "", absolutePath, false, 0, outError);
    }

    bool _addItemWithAbsolutePath(bool isComponent, bool dryRun, const std::string& identifier,
                                  const std::string& absolutePath, bool skipValidation,
                                  uint32_t validationFlags, std::shared_ptr<Error>* outError);
    // Removes the record and the identifier-less single-child nodes it leaves behind; a node that still
    // has children only loses its identifier.
    bool _removeItemWithAbsolutePath(bool isComponent, const std::string& absolutePath,
                                     std::shared_ptr<Error>* outError);

    Optional<std::string> getIdentifierForAbsolutePath(const std::string& absolutePath,
                                                       bool* isComponent = nullptr) const;
    // Adds the path of every record that carries an identifier ("/" for the root).
    void getPaths(std::unordered_set<std::string>* paths) const;
    bool checkConsistency(uint64_t* components, uint64_t* nodesWithIdentifier,
                          uint64_t* nodesWithoutIdentifier) const;
    // The text dump() gives, logged under "mox.path-tree" at ALWAYS.
    void log() const;
    std::string dump() const;
    void setRootIdentifier(std::string identifier);

private:
    std::shared_ptr<PathTreeRecord> _root;
};

} // namespace OrvexMox
