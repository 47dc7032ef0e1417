/*
 * Checks a tree that maps absolute paths to identifiers, with components as leaves and nodes above
 * them. The helpers read the tree back in two ways: the path set shows what carries an identifier,
 * while the counters also reveal the intermediate nodes that adding a component creates. The tests
 * then follow a path through adding, dry runs, lookup and removal, and compare error codes, texts
 * and log records. Names are folded to lower case on the way in and in lookups, so expected paths
 * are written in lower case.
 */
#include "../support/LogSearch.h"

#include <OrvexMox/MoxErrorUtilities.h>
#include <OrvexMox/PathTree.h>
#include <OrvexMox/PathUtilities.h>
#include <gtest/gtest.h>

using namespace OrvexMox;

namespace {

using Paths = std::unordered_set<std::string>;

// An intermediate node without identifier does not appear in this set; use countsOf to see it.
Paths pathsOf(const PathTree& tree) {
    Paths paths;
    tree.getPaths(&paths);
    return paths;
}

// The two identifier counters are about nodes, the root included, and not about components. After
// adding "/a/b" there is one component, one node with identifier (the root) and one without
// ("/a").
struct Counts {
    bool consistent;
    uint64_t components, withIdentifier, withoutIdentifier;
};

Counts countsOf(const PathTree& tree) {
    Counts c{};
    c.consistent = tree.checkConsistency(&c.components, &c.withIdentifier, &c.withoutIdentifier);
    return c;
}

// Returns the error, so a null result means success and EXPECT_FALSE around a call expects the
// path to be added. Each call also checks that the returned flag and the error agree.
std::shared_ptr<Error> addComponent(PathTree& tree, const std::string& id, const std::string& path) {
    std::shared_ptr<Error> error;
    const bool added = tree.addComponent(id, path, false, 0, &error);
    EXPECT_EQ(added, error == nullptr);
    return error;
}

} // namespace

TEST(PathTree, AddingCreatesIntermediateNodesAndFoldsCase) {
    PathTree tree("root");
    EXPECT_FALSE(addComponent(tree, "x", "/A/B"));
    EXPECT_EQ(pathsOf(tree), (Paths{"/", "/a/b"}));
    const Counts counts = countsOf(tree);
    EXPECT_TRUE(counts.consistent);
    EXPECT_EQ(counts.components, 1u);
    EXPECT_EQ(counts.withIdentifier, 1u);
    EXPECT_EQ(counts.withoutIdentifier, 1u);

    bool isComponent = false;
    EXPECT_EQ(tree.getIdentifierForAbsolutePath("/a/b", &isComponent).value(), "x");
    EXPECT_TRUE(isComponent);
    EXPECT_EQ(tree.getIdentifierForAbsolutePath("/A/b").value(), "x");
    EXPECT_FALSE(tree.getIdentifierForAbsolutePath("/a", &isComponent).isValid());
    // The flag was still true from the lookup of "/a/b", so this shows that a failed lookup
    // overwrites it.
    EXPECT_FALSE(isComponent);
    EXPECT_EQ(tree.getIdentifierForAbsolutePath("/").value(), "root");

    // Letters beyond ASCII fold too.
    EXPECT_FALSE(addComponent(tree, "u", "/\xC3\x84RGER/\xCE\xA3"));
    EXPECT_EQ(tree.getIdentifierForAbsolutePath("/\xC3\xA4rger/\xCF\x83").value(), "u");
    EXPECT_TRUE(pathsOf(tree).count("/\xC3\xA4rger/\xCF\x83"));
}

TEST(PathTree, DuplicatesAndConflicts) {
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    PathTree tree("root");
    ASSERT_FALSE(addComponent(tree, "x", "/a/b"));
    // The same identifier at the same path is no error and leaves only a log record; another
    // identifier there is refused.
    EXPECT_FALSE(addComponent(tree, "x", "/a/b"));
    EXPECT_EQ(OrvexTest::countRecordsContaining(logger, "Ignoring duplicate path with same id: /a/b"), 1u);

    auto error = addComponent(tree, "y", "/a/b");
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorPathExists));
    EXPECT_EQ(error->description(), "Path \"/a/b\" already exists.");

    error = addComponent(tree, "z", "/a/B/c");
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorPathConflictsWithLeaf));
    // The message names the blocking item in folded form but quotes the path as the caller wrote
    // it.
    EXPECT_EQ(error->description(), "The item \"b\" of path \"/a/B/c\" conflicts with an existing leaf.");

    // "/a" already exists as an intermediate node, and a component cannot take its place. A node
    // can: addNode below gives the existing node its identifier, which a second call with another
    // identifier cannot replace.
    EXPECT_TRUE(isMoxErrorWithCode(addComponent(tree, "a", "/a"), 94));
    std::shared_ptr<Error> nodeError;
    EXPECT_TRUE(tree.addNode("node-a", "/a", false, &nodeError));
    EXPECT_EQ(tree.getIdentifierForAbsolutePath("/a").value(), "node-a");
    EXPECT_FALSE(tree.addNode("other", "/a", false, &nodeError));
    EXPECT_TRUE(isMoxErrorWithCode(nodeError, kMoxErrorPathExists));
    EXPECT_FALSE(tree.addNode("n", "/a/b", false, &nodeError));
    EXPECT_TRUE(isMoxErrorWithCode(nodeError, kMoxErrorPathExists));
}

TEST(PathTree, DryRunsChangeNothing) {
    PathTree tree("root");
    ASSERT_FALSE(addComponent(tree, "x", "/a/b"));
    std::shared_ptr<Error> error;
    EXPECT_TRUE(tree.canAddComponent("/x/y", &error));
    EXPECT_TRUE(tree.canAddNode("/a/c", &error));
    EXPECT_FALSE(tree.canAddComponent("/a/b", &error));
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorPathExists));
    EXPECT_TRUE(tree.canAddNode("/a", &error));
    EXPECT_EQ(pathsOf(tree), (Paths{"/", "/a/b"}));
    // The path set would not show a leftover "/x" or "/a/c" without identifier, so the counter is
    // checked too: still only "/a".
    EXPECT_EQ(countsOf(tree).withoutIdentifier, 1u);
}

TEST(PathTree, InvalidPathsAreRefused) {
    PathTree tree("root");
    // Refused in turn for being empty, being relative, having an empty piece, using a reserved
    // name, ending in a slash, and naming the bare root.
    for (const char* path : {"", "a/b", "/a//b", "/con", "/a/b/", "/"}) {
        auto error = addComponent(tree, "x", path);
        EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorInvalidPath)) << path;
        EXPECT_EQ(error->description(), "Path \"" + std::string(path) + "\" is not valid.");
    }
    std::shared_ptr<Error> error;
    EXPECT_TRUE(tree.addComponent("x", "/", false, PathUtilities::allowRoot, &error));
    EXPECT_TRUE(tree.addComponent("x", "/con", false, PathUtilities::allowReservedNames, &error));
    // A component that is not UTF-8 cannot be folded: refused, never thrown.
    EXPECT_FALSE(tree.addComponent("x", "/bad\xC3", true, 0, &error));
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorInvalidPath));
}

TEST(PathTree, RemovingPrunesEmptyIntermediateNodes) {
    PathTree tree("root");
    ASSERT_FALSE(addComponent(tree, "x", "/a/b/c"));
    std::shared_ptr<Error> error;
    // The first argument tells what is to be removed: true for a component, false for a node. Once
    // "c" is gone, "b" and then "a" have neither child nor identifier and go as well; the root
    // stays.
    EXPECT_TRUE(tree._removeItemWithAbsolutePath(true, "/A/b/C", &error));
    EXPECT_EQ(pathsOf(tree), (Paths{"/"}));
    EXPECT_TRUE(countsOf(tree).consistent);
    EXPECT_EQ(countsOf(tree).withoutIdentifier, 0u);

    // A node with an identifier, or with another child, stays.
    ASSERT_FALSE(addComponent(tree, "x", "/a/b"));
    ASSERT_FALSE(addComponent(tree, "y", "/a/c"));
    ASSERT_TRUE(tree.addNode("d", "/d", false, &error));
    ASSERT_FALSE(addComponent(tree, "z", "/d/e"));
    EXPECT_TRUE(tree._removeItemWithAbsolutePath(true, "/a/b", &error));
    EXPECT_TRUE(tree._removeItemWithAbsolutePath(true, "/d/e", &error));
    EXPECT_EQ(pathsOf(tree), (Paths{"/", "/a/c", "/d"}));
    EXPECT_TRUE(countsOf(tree).consistent);
}

TEST(PathTree, RemovingWhatIsNotThere) {
    PathTree tree("root");
    ASSERT_FALSE(addComponent(tree, "x", "/a/b"));
    std::shared_ptr<Error> error;
    // In turn: a node instead of a component, a path that runs on below a leaf, an unknown name,
    // the root, and a component's path with a slash too many.
    for (const char* path : {"/a", "/a/b/c", "/q", "/", "/a/b/"}) {
        EXPECT_FALSE(tree._removeItemWithAbsolutePath(true, path, &error)) << path;
        EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorNotFound)) << path;
    }
    // The path exists, but as a component, and a node was asked for.
    EXPECT_FALSE(tree._removeItemWithAbsolutePath(false, "/a/b", &error));
    EXPECT_EQ(error->description(), "Path \"/a/b\" was not found in the path tree.");

    // A node that still has children only loses its identifier.
    ASSERT_TRUE(tree.addNode("node-a", "/a", false, &error));
    EXPECT_TRUE(tree._removeItemWithAbsolutePath(false, "/a", &error));
    // "/a" leaves the set along with its identifier but still carries "b".
    EXPECT_EQ(pathsOf(tree), (Paths{"/", "/a/b"}));
}

TEST(PathTree, TrailingSlashMakesEveryPieceIntermediate) {
    PathTree tree("root");
    std::shared_ptr<Error> error;
    // With true as third argument the trailing slash gets through, which is refused when it is
    // false. The call succeeds, yet "a" and "b" both become nodes without identifier and no lookup
    // finds "x".
    EXPECT_TRUE(tree.addComponent("x", "/a/b/", true, 0, &error));
    EXPECT_FALSE(tree.getIdentifierForAbsolutePath("/a/b/").isValid());
    EXPECT_FALSE(tree.getIdentifierForAbsolutePath("/a/b").isValid());
    EXPECT_EQ(countsOf(tree).withoutIdentifier, 2u);
    EXPECT_FALSE(countsOf(tree).consistent);
}

TEST(PathTree, ARelativePathIsAnAssertionOfTheOperation) {
    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    PathTree tree("root");
    std::shared_ptr<Error> error;
    EXPECT_FALSE(tree._removeItemWithAbsolutePath(true, "", &error));
    EXPECT_TRUE(isMoxErrorWithCode(error, kMoxErrorNotFound));
    EXPECT_FALSE(tree.getIdentifierForAbsolutePath("a/b").isValid());

    // One record per call, in call order. Neither call throws: the assertion is logged and the
    // operation then fails in its usual way.
    const auto records = logger.recordsInDomain("mox.assertion.fail");
    ASSERT_EQ(records.size(), 2u);
    const std::string text =
        "Assertion failed: !absPath.empty() && absPath[0] == kOrvexMoxPathDelimiter -- Invalid absPath";
    EXPECT_NE(records[0].message.find(text), std::string::npos) << records[0].message;
    EXPECT_EQ(records[0].function, "_removeItemWithAbsolutePath");
    EXPECT_NE(records[1].message.find(text), std::string::npos) << records[1].message;
    EXPECT_EQ(records[1].function, "getIdentifierForAbsolutePath");
}

TEST(PathTree, DumpAndRootIdentifier) {
    PathTree tree("root");
    // The root's own name is empty, hence the line holding only the indent. Children are indented
    // by two more spaces.
    EXPECT_EQ(tree.dump(), "\n  \n  node id: root");
    tree.setRootIdentifier("");
    ASSERT_FALSE(addComponent(tree, "x", "/a/b"));
    // An identifier set to "" and a node that never got one both print as [empty].
    EXPECT_EQ(
        tree.dump(),
        "\n  \n  node id: [empty]\n    \"a\"\n    node id: [empty]\n      \"b\"\n      component id: x");

    auto& logger = OrvexTest::CapturingLogger::install();
    logger.clear();
    tree.log();
    ASSERT_EQ(logger.recordsInDomain("mox.path-tree").size(), 1u);
    EXPECT_NE(logger.recordsInDomain("mox.path-tree")[0].message.find("component id: x"), std::string::npos);
}
